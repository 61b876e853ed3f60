#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"
#include "pcm_sink.hpp"

namespace kavomad2::cli {

std::string printable(const std::string& name) { return quoted_name(name); }

int finish_standard_output(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "kavomad2: cannot write standard output: %s\n", std::strerror(errno));
        return exit_failure;
    }
    return code;
}

void open_standard_descriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // read-only, also for 1 and 2: output to a descriptor the caller closed
        // fails as it would have (a write error), instead of vanishing
        const int n = ::open("/dev/null", O_RDONLY);
        if (n >= 0 && n != fd) {  // (cannot happen: the lowest free descriptor is fd)
            ::dup2(n, fd);
            ::close(n);
        }
    }
#endif
}

namespace {

extern "C" void on_termination_signal(int sig) {
    remove_temporary_outputs();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_signal_cleanup() {
    for (const int sig : {SIGINT, SIGTERM}) {
#if defined(_WIN32)
        std::signal(sig, on_termination_signal);
#else
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
        struct sigaction sa {};
        sa.sa_handler = on_termination_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
#endif
    }
}

bool read_input(const std::string& name, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    const bool use_stdin = name == "-";
#if defined(_WIN32)
    if (use_stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* f = use_stdin ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open " + printable(name) + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        out.insert(out.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    if (!use_stdin) std::fclose(f);
    if (failed) {
        error =
            "cannot read " + (use_stdin ? std::string("standard input") : printable(name)) + ": " + std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace kavomad2::cli
