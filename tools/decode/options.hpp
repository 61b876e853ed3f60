// kavomad2 decode: the command line, read into decode_options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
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

// Reads a time_value; false when `text` is none, or a time whose nanoseconds
// do not fit in 64 bits (beyond 584 years; sample counts up to 18 digits).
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

// One option of a command, as the parser matches it and the help shows it:
// the spellings, the value it takes (then also "-jN" where `attached`, and
// "--start=T" for a long spelling), and its help lines.  The parsers of decode
// and info match options through these tables only, and the help texts are
// written from them, so that neither can miss an option the other has.
enum class option_id : std::uint8_t {
    output,
    directory,
    jobs,
    start,
    duration,
    raw,
    precise,
    contract,
    crc_check,
    crc_ignore,
    conceal_repeat,
    conceal_silence,
    container_stream,
    quiet,
    help,
    info_duration,
};
struct option_spec {
    option_id id;
    std::string_view spellings[2];  // the second one may be empty
    std::string_view value;         // "OUT", "N", ... or empty for a flag
    bool attached;                  // "-jN" as well as "-j N"
    std::string_view help;          // lines separated by '\n'
};
std::span<const option_spec> decode_option_table() noexcept;
std::span<const option_spec> info_option_table() noexcept;

// The option of `table` that `arg` spells; `inline_value` is set to the value
// given in the same word ("-j4", "--start=5"), `has_inline` tells whether
// there was one.  nullptr when no option matches.
const option_spec* match_option(std::span<const option_spec> table, const std::string& arg, std::string& inline_value,
                                bool& has_inline);

// The help lines of every option of a table, two columns.
void print_option_help(std::FILE* to, std::span<const option_spec> table);
// The options of a table in brackets ("[-o OUT] [--raw] [-q|--quiet] ..."), the flags that
// share a prefix before '=' joined ("[--crc=check|ignore]"), in lines of at
// most `width` columns, each after the first indented by `indent` (the first
// one taken to begin there too).
std::string option_synopsis(std::span<const option_spec> table, std::size_t indent = 0, std::size_t width = 80);

// Prints the decode help text.
void print_decode_usage(std::FILE* to);

// Parses the decode arguments (those after "decode"); returns false with a
// message printed on a usage error, true with `help` set for -h/--help.
bool parse_decode_options(int argc, char** argv, decode_options& o, bool& help);

// The output an input is written to without -o: NAME.wav or NAME.pcm (NAME
// being the input without folder and extension), in DIR with -d.
std::string default_output(const std::string& input, const decode_options& o);

}  // namespace kavomad2::cli
