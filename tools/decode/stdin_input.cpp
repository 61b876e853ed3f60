#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>  // _setmode
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.hpp"
#include "container.hpp"
#include "demux/demux_input.hpp"
#include "drivers.hpp"

namespace kavomad2::cli {
namespace {

// Bytes held back from the decoder while standard input streams in, so that
// tags at its end (ID3v1, APEv2) can be removed when it ends.
constexpr std::size_t kTailHold = 16384;
// Bytes looked at before decoding begins: a container's signature, the layer
// of the first frames.
constexpr std::size_t kHead = 16384;

}  // namespace

// Decodes standard input (or a named pipe) as it arrives (a pipe stays a pipe: output follows
// input).  Input that begins with a RIFF header is read whole and takes the
// in-memory path instead.
int decode_stdin(const job& j, int fd, const decode_options& o, const reporter& say) {
#if defined(_WIN32)
    if (fd == STDIN_FILENO) _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string from = fd == STDIN_FILENO ? std::string("standard input") : printable(j.name);
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[16384];
    bool at_eof = false;
    auto read_some = [&]() -> bool {  // false on a read error
        for (;;) {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) at_eof = true;
            pending.insert(pending.end(), chunk, chunk + n);
            return true;
        }
    };
    auto read_error = [&] {
        say("cannot read " + from + ": " + std::strerror(errno));
        return exit_failure;
    };

    // the start: ID3v2 tags are skipped as they stream by; a RIFF file or a
    // container is read whole
    while (!at_eof && pending.size() < kHead) {
        if (!read_some()) return read_error();
    }
    if ((pending.size() >= 4 && std::memcmp(pending.data(), "RIFF", 4) == 0) || streamed_input_is_container(pending)) {
        while (!at_eof) {
            if (!read_some()) return read_error();
        }
        MemorySource whole_input(pending);
        job whole = j;
        whole.source = &whole_input;
        return decode_source(whole, o, false, say);
    }
    std::uint64_t skipped = 0;
    for (;;) {
        while (!at_eof && pending.size() < 10) {
            if (!read_some()) return read_error();
        }
        const std::size_t tag = pending.size() >= 10 ? container::id3v2_tag_size(pending.data()) : 0;
        if (tag == 0) break;
        std::size_t left = tag;
        while (left > 0) {
            const std::size_t n = std::min(left, pending.size());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
            left -= n;
            skipped += n;
            if (left == 0) break;
            if (at_eof) {
                say(container::describe(container::problem::id3v2_beyond_end));
                return exit_failure;
            }
            if (!read_some()) return read_error();
        }
    }

    while (!at_eof && pending.size() < kHead) {
        if (!read_some()) return read_error();
    }
    if (refuse_streamed_layer3(pending, say)) return exit_failure;

    decode_run run(o, j.output, say);
    run.set_base(skipped);
    bool had_audio = false;
    while (!at_eof) {
        if (!read_some()) return read_error();
        if (pending.size() > kTailHold + sizeof chunk) {
            const std::size_t n = pending.size() - kTailHold;
            had_audio = true;
            if (!run.feed({pending.data(), n})) return run.finish(true);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    // the tags at the end, as for a file (an APEv2 tag over 16 KiB is not seen
    // whole: its footer alone is removed)
    container::problem issue = container::problem::none;
    const std::size_t audio_end = container::trailing_tags_start(pending, nullptr, nullptr, &issue);
    if (issue != container::problem::none) say(std::string("warning: ") + container::describe(issue));
    had_audio = had_audio || audio_end != 0;
    run.feed({pending.data(), audio_end});
    return run.finish(had_audio);
}

}  // namespace kavomad2::cli
