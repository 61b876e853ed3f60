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
#include "streamed_input.hpp"

namespace kavomad2::cli {

// Decodes standard input (or a named pipe) as it arrives (a pipe stays a
// pipe: output follows input), its tags removed as streamed_input finds
// them.  Input that begins with a RIFF header or a container's signature is
// read whole and takes the in-memory path instead; Layer III is refused.
int decode_stdin(const job& j, int fd, const decode_options& o, const reporter& say) {
#if defined(_WIN32)
    if (fd == STDIN_FILENO) _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string from = fd == STDIN_FILENO ? std::string("standard input") : printable(j.name);
    streamed_input in(fd);
    auto read_error = [&] {
        say("cannot read " + from + ": " + std::strerror(in.error_number()));
        return exit_failure;
    };
    switch (in.open(streamed_input_is_container)) {
        case streamed_input::opening::read_error: return read_error();
        case streamed_input::opening::id3v2_beyond_end:
            say(container::describe(container::problem::id3v2_beyond_end));
            return exit_failure;
        case streamed_input::opening::whole: {
            MemorySource whole_input(in.whole());
            job whole = j;
            whole.source = &whole_input;
            return decode_source(whole, o, false, say);
        }
        case streamed_input::opening::audio: break;
    }
    if (refuse_streamed_layer3(in.head(), say)) return exit_failure;
    decode_run run(o, j.output, say);
    run.set_base(in.skipped());
    // a slice: decoded from the start, the samples before it dropped (the
    // same samples as a slice of the file)
    if (o.sliced()) run.set_slice_at_first_frame();
    bool had_audio = false;
    for (std::span<const std::uint8_t> audio; in.next(audio);) {
        had_audio = true;
        if (!run.feed(audio)) return run.finish(true);
        if (run.window_full()) return run.finish(true);  // (the rest need not arrive)
    }
    if (in.read_failed()) return read_error();
    const streamed_input::ending end = in.finish();
    if (end.issue != container::problem::none) say(std::string("warning: ") + container::describe(end.issue));
    if (!end.warning.empty()) say("warning: " + end.warning);
    had_audio = had_audio || !end.audio.empty();
    run.feed(end.audio);
    return run.finish(had_audio);
}

}  // namespace kavomad2::cli
