// kavomad2 decode: a stream to a WAV file or raw PCM, one file or a batch.
// The command line (options), the names and checks of the outputs, and the
// choice of driver (drivers.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.hpp"
#include "kavomad2/source.hpp"
#include "drivers.hpp"
#include "options.hpp"

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;

// The device and inode of a name ("-": the descriptor), when it exists.
bool identity(const std::string& name, int fd, struct stat& st) {
    return name == "-" ? ::fstat(fd, &st) == 0 : ::stat(name.c_str(), &st) == 0;
}

// Whether the input and the output are one file: compared by device and
// inode (standard input and output by their descriptors), so that neither a
// second name (a link, "./x") nor a redirection replaces the input.
bool same_file(const std::string& in, const std::string& out) {
    struct stat a {
    }, b{};
    if (!identity(in, STDIN_FILENO, a) || !identity(out, STDOUT_FILENO, b)) return false;
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode)) return false;
#if defined(_WIN32)
    if (in == "-" || out == "-") return false;  // no inode numbers to compare
    std::error_code ec;
    return fs::equivalent(in, out, ec) && !ec;
#else
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// Whether a name is a pipe or a device (read as it arrives; its output, when
// none is named, goes to the current folder rather than beside it).
bool is_stream_name(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// The messages of one input: one line each, after its name; warnings left
// out below -q (at -qq).
reporter reporter_for(const std::string& name, const decode_options& o) {
    const std::string prefix = "kavomad2: " + (name == "-" ? std::string("standard input") : printable(name)) + ": ";
    const bool warnings = o.verbosity >= 0;
    return [prefix, warnings](const std::string& m) {
        if (!warnings && m.rfind("warning: ", 0) == 0) return;
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), m.c_str());
    };
}

// One input to one output.
int decode_single(const decode_options& o) {
    job j;
    FileSource file;
    int stream_fd = -1;  // standard input or a named pipe: decoded as it arrives
    j.name = o.inputs[0];
    const bool streamed = j.name == "-" || is_stream_name(j.name);
    j.output = !o.output.empty() ? o.output : j.name == "-" ? "-" : default_output(j.name, o, !streamed);
    if (same_file(j.name, j.output)) {
        std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input; name another with -o\n",
                     printable(j.output).c_str());
        return exit_usage;
    }
    if (j.name == "-") {
        stream_fd = STDIN_FILENO;
    } else if (streamed) {
        stream_fd = ::open(j.name.c_str(), O_RDONLY);
        if (stream_fd < 0) {
            std::fprintf(stderr, "kavomad2: cannot open %s: %s\n", printable(j.name).c_str(), std::strerror(errno));
            return exit_failure;
        }
    } else if (file.open(j.name.c_str())) {
        j.source = &file;
        j.path = j.name;
    } else {
        std::fprintf(stderr, "kavomad2: cannot open %s: %s\n", printable(j.name).c_str(), std::strerror(errno));
        return exit_failure;
    }
    const bool progress = o.verbosity >= verbosity_default && ::isatty(STDERR_FILENO) == 1;
    const reporter say = reporter_for(j.name, o);
    if (stream_fd >= 0) {
        if (o.jobs > 1 && !o.quiet) say("decoded on one thread: the input is read as it arrives");
        const int rc = decode_stdin(j, stream_fd, o, say);
        if (stream_fd != STDIN_FILENO) ::close(stream_fd);
        return rc;
    }
    return decode_source(j, o, progress, say);
}

// Each input to NAME.wav beside it (or in DIR with -d), up to -j in
// parallel, once the outputs are known to be distinct and to replace no
// input.
int decode_several(const decode_options& o) {
    if (o.inputs.empty()) {
        std::fputs("kavomad2 decode: -d needs at least one input (try kavomad2 decode --help)\n", stderr);
        return exit_usage;
    }
    std::vector<std::string> outputs;
    for (const std::string& in : o.inputs) {
        if (in == "-") {
            std::fputs("kavomad2 decode: standard input cannot be one of several inputs\n", stderr);
            return exit_usage;
        }
        outputs.push_back(default_output(in, o, !is_stream_name(in)));
        if (same_file(in, outputs.back())) {
            std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input\n",
                         printable(outputs.back()).c_str());
            return exit_usage;
        }
        for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
            if (outputs[k] == outputs.back()) {
                std::fprintf(stderr, "kavomad2 decode: %s and %s would both be written to %s\n",
                             printable(o.inputs[k]).c_str(), printable(in).c_str(), printable(outputs.back()).c_str());
                return exit_usage;
            }
        }
    }
    if (!o.directory.empty()) {
        std::error_code ec, is_ec;
        fs::create_directories(o.directory, ec);
        if (!fs::is_directory(o.directory, is_ec)) {
            // the reason of the creation, or of what stands in the way
            const std::string why = ec ? ec.message() : is_ec ? is_ec.message() : std::strerror(ENOTDIR);
            std::fprintf(stderr, "kavomad2: cannot create folder %s: %s\n", printable(o.directory).c_str(),
                         why.c_str());
            return exit_failure;
        }
    }
    return decode_batch(o, outputs);
}

}  // namespace

int run_decode(int argc, char** argv) {
    decode_options o;
    switch (parse_decode_options(argc, argv, o, stdin_is_terminal())) {
        case parsed::usage_error: return exit_usage;
        case parsed::help: print_decode_usage(stdout); return finish_standard_output(exit_ok);
        case parsed::version: print_version(stdout); return finish_standard_output(exit_ok);
        case parsed::run: break;
    }
    return o.directory.empty() && o.inputs.size() == 1 ? decode_single(o) : decode_several(o);
}

}  // namespace kavomad2::cli
