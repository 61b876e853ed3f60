#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli.hpp"
#include "container.hpp"
#include "demux/demux_input.hpp"
#include "drivers.hpp"
#include "header_walk.hpp"
#include "kavomad2/seek.hpp"
#include "options.hpp"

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
    // a container, or audio that is not Layer I/II: decoded or refused there
    if (const auto done = decode_if_not_elementary(j, pl.offset, pl.length, o, say)) return *done;

    SeekableDecoder dec(src, pl.offset, pl.offset + pl.length, o.stream);
    decode_run run(o, j.output, say);
    run.set_base(pl.offset);

    // the slice: positions in output samples, at the first frame's rate, as
    // a full decode writes them (later rates resampled to it).  Where every
    // frame before the start has that rate, the output's timeline up to the
    // start is the stream's own, and the decode begins at the start; where
    // the rate changes before it, the timeline is the resampler's, and the
    // stream is decoded from its beginning, the samples before the start
    // dropped.
    std::uint64_t limit = ~std::uint64_t{0}, first_sample = 0;
    bool rate_changes_before = false;
    if (o.sliced()) {
        header_walk scan(src, pl.offset, pl.offset + pl.length, o.stream);
        StreamFrame f;
        if (scan.next(f)) {
            const std::int32_t rate0 = sample_rate_hz(f.header), channels0 = channel_count(f.header);
            const auto rate = static_cast<std::uint32_t>(rate0);
            if (o.limited()) limit = o.limit_at(rate);
            std::uint64_t skip = 0;
            if (o.start.given) {
                const std::uint64_t start = o.start.samples_at(rate);
                first_sample = start;
                const bool found = dec.seek(start);
                // (a computed seek has checked that the frames before the
                // start keep the first one's format)
                bool rate_changes = false;
                if (!found || !dec.computed_last_seek()) {
                    for (std::uint64_t at = 0; at < start; at += frame_samples_per_channel(f.header)) {
                        if (sample_rate_hz(f.header) != rate0) {
                            rate_changes = true;
                            break;
                        }
                        if (!scan.next(f)) break;
                    }
                }
                if (rate_changes) {
                    rate_changes_before = true;
                    dec.seek(0);
                    skip = start;
                } else if (!found) {
                    say("--start lies beyond the end of the stream (" + std::to_string(dec.length()) +
                        " samples per channel): nothing to write");
                    return exit_failure;
                }
            }
            run.set_window(skip, limit);
            run.set_format(rate0, channels0);
        }
    }

    // -j N for one file (a batch shares its threads among the inputs): the
    // file in N parts at once, where it splits into independent ones
    if (o.jobs > 1 && !j.path.empty()) {
        std::string why = "the sampling rate changes before --start";
        if (!rate_changes_before) {
            const parallel_slice slice{pl.offset, pl.offset + pl.length, first_sample, limit};
            if (const std::optional<int> done = decode_parallel(j, o, slice, why, say)) return *done;
        }
        if (!why.empty() && !o.quiet) say("decoded on one thread: " + why);
    }

    const auto start = std::chrono::steady_clock::now();
    auto last_shown = start;
    bool shown = false;
    StreamStats at_limit;  // the counts when the slice was complete (a piece decodes on past it)
    auto on_frame = [&](const StreamFrame& f) {
        if (run.window_full()) return;
        run.frame(f);
        if (run.window_full()) at_limit = dec.stats();
    };
    // the progress: of the slice where it has an end, else of the bytes from
    // where the decode began
    const std::uint64_t first_byte = dec.read_position();
    const double range = static_cast<double>(std::max<std::uint64_t>(dec.end() - std::min(first_byte, dec.end()), 1));
    while (dec.step(on_frame)) {
        if (run.failed() || run.window_full()) break;
        if (!progress) continue;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (elapsed < 0.5 || now - last_shown < std::chrono::milliseconds(200)) continue;
        last_shown = now;
        const double decoded = run.seconds();
        double fraction = static_cast<double>(dec.read_position() - first_byte) / range;
        double total = fraction > 0 ? decoded / fraction : 0.0;
        if (limit != ~std::uint64_t{0} && run.rate() > 0) {
            // a slice that ends before the stream does: its own length
            const double slice = static_cast<double>(limit) / run.rate();
            if (slice < total || total == 0) {
                total = slice;
                fraction = slice > 0 ? decoded / slice : 1.0;
            }
        }
        fraction = std::clamp(fraction, 0.0, 1.0);
        const double remaining = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0.0;
        std::fprintf(stderr, "\r%s of %s  %5.1f%%  elapsed %s  remaining %s  %6.1fx realtime ",
                     clock_time(decoded).c_str(), clock_time(total).c_str(), 100.0 * fraction,
                     clock_time(elapsed).c_str(), clock_time(remaining + 0.999).c_str(),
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
    const bool full = run.window_full();
    const bool cut_short = !run.failed() && !full && dec.read_position() < dec.end();
    const int rc = run.complete(pl.length != 0, full ? at_limit : dec.stats());
    if (cut_short) {
        say(ended_early(dec.read_position(), src.size()) + "; the output keeps what was decoded");
        return exit_failure;
    }
    return rc;
}

}  // namespace kavomad2::cli
