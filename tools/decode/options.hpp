// kavomad2 decode: the command line, read into decode_options.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kavomad2.hpp"

namespace kavomad2::cli {

struct decode_options {
    std::vector<std::string> inputs;
    std::string output;     // -o
    std::string directory;  // -d
    unsigned jobs = 1;      // -j
    bool raw = false;
    bool quiet = false;
    Concealment concealment = Concealment::repeat;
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
