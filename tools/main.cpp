// kavomad2: decode MPEG-1 Audio Layer I/II streams, or describe them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli.hpp"
#include "demux/avformat_reader.hpp"
#include "kavomad2_version.h"
#include "options.hpp"
#include "resample.hpp"

namespace kavomad2::cli {

void print_version(std::FILE* to) {
    std::fprintf(to, "kavomad2 %d.%d.%d (BSD-2-Clause)\n", KAVOMAD2_VERSION_MAJOR, KAVOMAD2_VERSION_MINOR,
                 KAVOMAD2_VERSION_PATCH);
    std::string why;
    if (!demux::avformat_built()) {
        std::fputs("containers: not in this build (built without libavformat)\n", to);
    } else if (demux::avformat_available(why)) {
        std::fputs("containers: through libavformat (GPL-2+ as Debian builds it; loaded when a container is met)\n",
                   to);
    } else {
        std::fprintf(to, "containers: libavformat cannot be loaded (%s)\n", why.c_str());
    }
    if (resampler::available()) {
        std::fputs("rate changes: resampled with libsoxr (LGPL; loaded when a rate changes)\n", to);
    } else {
        std::fprintf(to, "rate changes: written as they are (%s)\n", resampler::unavailable_reason());
    }
}

}  // namespace kavomad2::cli

namespace {

int run(int argc, char** argv) {
    using namespace kavomad2::cli;
    if (argc < 2) {
        std::fputs("usage: kavomad2 decode|info ... (try kavomad2 --help)\n", stderr);
        return exit_usage;
    }
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0 || std::strcmp(cmd, "help") == 0) {
        print_overview(stdout);
        return finish_standard_output(exit_ok);
    }
    if (std::strcmp(cmd, "--version") == 0 || std::strcmp(cmd, "-V") == 0 || std::strcmp(cmd, "version") == 0) {
        print_version(stdout);
        return finish_standard_output(exit_ok);
    }
    if (std::strcmp(cmd, "decode") == 0) return run_decode(argc - 2, argv + 2);
    if (std::strcmp(cmd, "info") == 0) return run_info(argc - 2, argv + 2);
    std::fprintf(stderr, "kavomad2: unknown command '%s' (try kavomad2 --help)\n", printable(cmd).c_str());
    return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    kavomad2::cli::open_standard_descriptors();
    kavomad2::cli::install_signal_cleanup();
#if defined(_WIN32)
    // The Windows C library writes standard output unbuffered when it goes to
    // a device (a console, or NUL), one system call per line of `info`; a
    // full buffer makes those writes large ones.
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
#endif
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {  // out of memory, or a thread that cannot start
        std::fprintf(stderr, "kavomad2: %s\n", e.what());
        return kavomad2::cli::exit_failure;
    }
}
