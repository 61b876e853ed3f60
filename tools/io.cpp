#include <cerrno>
#include <cstdio>
#include <cstring>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cli.hpp"

namespace kavomad2::cli {

bool read_input(const std::string& name, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    const bool use_stdin = name == "-";
#if defined(_WIN32)
    if (use_stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* f = use_stdin ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open " + name + ": " + std::strerror(errno);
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
        error = "cannot read " + name + ": " + std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace kavomad2::cli
