// kavomad2 decode: a stream to a WAV file or raw PCM, one file or a batch.
// The command line (options), the checks on the outputs, and the choice of
// driver (drivers.hpp).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.hpp"
#include "drivers.hpp"
#include "options.hpp"

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;

// Whether two names (not "-") refer to one existing file.
bool same_file(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

// One input (or the built-in sample) to one output.
int decode_single(const decode_options& o) {
    std::vector<std::uint8_t> data;
    job j;
    if (o.inputs.empty()) {
        j.name = "sample";
        j.data = {sample_data, sample_size};
        j.output = o.output.empty() ? (o.raw ? "sample.pcm" : "sample.wav") : o.output;
    } else {
        j.name = o.inputs[0];
        std::string error;
        if (j.name != "-" && !read_input(j.name, data, error)) {
            std::fprintf(stderr, "kavomad2: %s\n", error.c_str());
            return exit_failure;
        }
        j.data = data;
        j.output = !o.output.empty() ? o.output : j.name == "-" ? "-" : default_output(j.name, o);
        if (same_file(j.name, j.output)) {
            std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input; name another with -o\n",
                         j.output.c_str());
            return exit_usage;
        }
    }
    const bool progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    const std::string prefix = "kavomad2: " + (j.name == "-" ? std::string("standard input") : j.name) + ": ";
    const reporter say = [&](const std::string& m) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), m.c_str()); };
    if (j.name == "-") return decode_stdin(j, o, say);
    return decode_memory(j, o, progress, say);
}

// Each input to DIR/NAME.wav, up to -j in parallel, once the outputs are
// known to be distinct and to replace no input.
int decode_several(const decode_options& o) {
    if (o.inputs.empty()) {
        std::fputs("kavomad2 decode: -d needs at least one input (try kavomad2 decode --help)\n", stderr);
        return exit_usage;
    }
    std::vector<std::string> outputs;
    for (const std::string& in : o.inputs) {
        if (in == "-") {
            std::fputs("kavomad2 decode: standard input cannot be part of a batch\n", stderr);
            return exit_usage;
        }
        outputs.push_back(default_output(in, o));
        if (same_file(in, outputs.back())) {
            std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input\n", outputs.back().c_str());
            return exit_usage;
        }
        for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
            if (outputs[k] == outputs.back()) {
                std::fprintf(stderr, "kavomad2 decode: %s and %s would both be written to %s\n",
                             o.inputs[k].c_str(), in.c_str(), outputs.back().c_str());
                return exit_usage;
            }
        }
    }
    std::error_code ec;
    fs::create_directories(o.directory, ec);
    if (!fs::is_directory(o.directory, ec)) {
        std::fprintf(stderr, "kavomad2: cannot create folder %s\n", o.directory.c_str());
        return exit_failure;
    }
    return decode_batch(o, outputs);
}

}  // namespace

int run_decode(int argc, char** argv) {
    decode_options o;
    bool help = false;
    if (!parse_decode_options(argc, argv, o, help)) return exit_usage;
    if (help) {
        print_decode_usage(stdout);
        return exit_ok;
    }
    return o.directory.empty() ? decode_single(o) : decode_several(o);
}

}  // namespace kavomad2::cli
