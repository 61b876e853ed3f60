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

std::string ended_early(std::uint64_t at, std::uint64_t size) {
    return "the input ended at byte " + std::to_string(at) + ", before the " + std::to_string(size) +
           " bytes it had when it was opened (truncated while it was read?)";
}

int finish_standard_output(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "kavomad2: cannot write standard output: %s\n", std::strerror(errno));
        return exit_failure;
    }
    return code;
}

// Fills closed descriptors among 0 to 2. Otherwise a file opened later could receive number 2 and
// have error messages written into it.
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
#if defined(_WIN32)
    std::signal(sig, SIG_DFL);
#else
    // (sigaction, not std::signal: the one that is async-signal-safe here)
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
#endif
    // delivered when the handler returns (the signal is blocked inside it),
    // with the default action: the program ends by this signal
    std::raise(sig);
}

#if !defined(_WIN32)
// The signals whose default action ends the process (POSIX and Linux),
// SIGXFSZ aside; the real-time signals are added where they are installed.
constexpr int kTerminating[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGSEGV,
    SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

void install_cleanup(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN) return;  // ignored by whoever started us: stays so
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigfillset(&sa.sa_mask);  // no second handler inside the first
    ::sigaction(sig, &sa, nullptr);
}
#endif

}  // namespace

void install_signal_cleanup() {
#if defined(_WIN32)
    for (const int sig : {SIGINT, SIGTERM}) std::signal(sig, on_termination_signal);
#else
    for (const int sig : kTerminating) install_cleanup(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_cleanup(sig);
    // a file size limit (ulimit -f) makes the write fail with EFBIG, reported
    // as any write error, instead of ending the program without a word
    ::signal(SIGXFSZ, SIG_IGN);
#endif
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
        // fread returns a short count only at the end or on an error; ferror below tells which.
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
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

namespace kavomad2::cli {

bool stdin_is_terminal() noexcept { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace kavomad2::cli
