// kavomad2 decode: the command line, read into decode_options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kavomad2.hpp"

namespace kavomad2::cli {

// A position or a length given as time (--start, --duration): seconds with a
// fraction ("83.5"), hours, minutes and seconds ("1:23:45.250", "23:45"), or
// a sample count ("3686400smp").
struct time_value {
    bool given = false;
    bool in_samples = false;
    std::uint64_t samples = 0;      // in_samples
    std::uint64_t nanoseconds = 0;  // otherwise
    // The sample count at `rate` Hz: round(seconds x rate), halves up.
    std::uint64_t samples_at(std::uint32_t rate) const noexcept;
};

// Reads a time_value; false when `text` is none.
bool parse_time(const std::string& text, time_value& t);

struct decode_options {
    std::vector<std::string> inputs;
    std::string output;     // -o
    std::string directory;  // -d
    unsigned jobs = 1;      // -j
    bool raw = false;
    bool quiet = false;
    // --conceal, --precise / --contract, --crc (the precise arithmetic by default)
    StreamOptions stream;
    time_value start;           // --start
    time_value duration;        // --duration
    int container_stream = -1;  // --stream: a container's stream by its index (-1: the first Layer I/II one)
};

// Prints the decode help text.
void print_decode_usage(std::FILE* to);

// Parses the decode arguments (those after "decode"); returns false with a
// message printed on a usage error, true with `help` set for -h/--help.
bool parse_decode_options(int argc, char** argv, decode_options& o, bool& help);

// The output an input is written to without -o: NAME.wav or NAME.pcm (NAME
// being the input without folder and extension), in DIR with -d.
std::string default_output(const std::string& input, const decode_options& o);

}  // namespace kavomad2::cli
