#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli.hpp"
#include "container.hpp"
#include "drivers.hpp"
#include "kavomad2/seek.hpp"

namespace kavomad2::cli {

// The audio of the source is found by reading its headers (tags, RIFF
// chunks) and then read in pieces through a SeekableDecoder, which also finds
// the start of a --start slice without decoding what lies before it.
int decode_source(const job& j, const decode_options& o, bool progress, const reporter& say) {
    ByteSource& src = *j.source;
    const container::payload pl = container::find_audio_payload(src);
    if (src.failed()) {
        say(std::string("cannot read: ") + std::strerror(src.error_number()));
        return exit_failure;
    }
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) {
        say(container::describe(pl.issue));
        return exit_failure;
    }
    if (pl.issue != container::problem::none) say(std::string("warning: ") + container::describe(pl.issue));

    SeekableDecoder dec(src, pl.offset, pl.offset + pl.length, o.stream);
    decode_run run(o, j.output, say);
    run.set_base(pl.offset);

    // the slice: positions in samples at the first frame's rate
    std::uint64_t limit = ~std::uint64_t{0};
    if (o.start.given || o.duration.given) {
        seek_detail::frame_scanner scan(src, pl.offset, pl.offset + pl.length, {}, o.stream.decoder());
        seek_detail::scanned_frame first;
        if (scan.next(first)) {
            const auto rate = static_cast<std::uint32_t>(sample_rate_hz(first.header));
            if (o.start.given && !dec.seek(o.start.samples_at(rate))) {
                say("--start lies beyond the end of the stream (" + std::to_string(dec.length()) +
                    " samples per channel): nothing to write");
                return exit_failure;
            }
            if (o.duration.given) limit = o.duration.samples_at(rate);
        }
    }

    const auto start = std::chrono::steady_clock::now();
    auto last_shown = start;
    bool shown = false;
    std::uint64_t written = 0;
    StreamStats at_limit;  // the counts when the slice was complete (a piece decodes on past it)
    auto on_frame = [&](const StreamFrame& f) {
        if (written >= limit) return;
        if (f.status != STATUS_OK) return run.frame(f);
        StreamFrame g = f;
        const auto ch = static_cast<std::uint64_t>(f.channels);
        const std::uint64_t n = g.pcm.size() / ch;
        if (written + n > limit) g.pcm = g.pcm.first(static_cast<std::size_t>((limit - written) * ch));
        written += g.pcm.size() / ch;
        run.frame(g);
        if (written >= limit) at_limit = dec.stats();
    };
    const double range = static_cast<double>(std::max<std::uint64_t>(pl.length, 1));
    while (dec.step(on_frame)) {
        if (run.failed() || written >= limit) break;
        if (!progress) continue;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed < 0.5 || now - last_shown < std::chrono::milliseconds(200)) continue;
        last_shown = now;
        const double decoded = run.seconds();
        std::fprintf(stderr, "\r%5.1f%%  %8.1f s decoded  %7.1fx realtime ",
                     100.0 * static_cast<double>(dec.read_position() - pl.offset) / range, decoded,
                     elapsed > 0 ? decoded / elapsed : 0.0);
        shown = true;
    }
    if (shown) std::fputs("\r\033[K", stderr);
    if (dec.read_failed()) {
        say(std::string("cannot read: ") + std::strerror(src.error_number()));
        return exit_failure;
    }
    // a source that ended before the size it had at open (a file truncated
    // while it was read): what was decoded is kept, and the decode fails
    const bool cut_short = !run.failed() && written < limit && dec.read_position() < dec.end();
    const int rc = run.complete(pl.length != 0, written >= limit ? at_limit : dec.stats());
    if (cut_short) {
        say(ended_early(dec.read_position(), src.size()) + "; the output keeps what was decoded");
        return exit_failure;
    }
    return rc;
}

}  // namespace kavomad2::cli
