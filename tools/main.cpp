// kavomad2: decode MPEG-1 Audio Layer I/II streams, or list their frames.
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli.hpp"
#include "options.hpp"

namespace {

// The commands and their options (from the option tables that the parsers use).
void usage(std::FILE* to) {
    using namespace kavomad2::cli;
    std::fprintf(to,
                 "usage: kavomad2 decode [IN] [-o OUT] [options]\n"
                 "       kavomad2 decode -j N IN... -d DIR [options]\n"
                 "       kavomad2 info [options] FILE|-\n"
                 "       kavomad2 --help | decode --help | info --help\n"
                 "\n"
                 "decode   decodes a Layer I/II stream (a file, or - for standard input; ID3v2, ID3v1\n"
                 "         and APEv2 tags are skipped, RIFF/WAVE files with MPEG audio are read) to a\n"
                 "         16-bit WAV file.  Without IN it decodes the built-in sample to sample.wav.\n"
                 "         options: %s\n"
                 "info     prints one line per frame and a summary.\n"
                 "         options: %s\n"
                 "Run 'kavomad2 decode --help' for the decode options.\n",
                 option_synopsis(decode_option_table(), 18).c_str(), option_synopsis(info_option_table(), 18).c_str());
}

int run(int argc, char** argv) {
    using namespace kavomad2::cli;
    if (argc < 2) {
        std::fputs("usage: kavomad2 decode|info ... (try kavomad2 --help)\n", stderr);
        return exit_usage;
    }
    const char* cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0 || std::strcmp(cmd, "help") == 0) {
        usage(stdout);
        return finish_standard_output(exit_ok);
    }
    if (std::strcmp(cmd, "decode") == 0) return run_decode(argc - 2, argv + 2);
    if (std::strcmp(cmd, "info") == 0) return run_info(argc - 2, argv + 2);
    std::fprintf(stderr, "kavomad2: unknown command '%s' (try kavomad2 --help)\n", cmd);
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
