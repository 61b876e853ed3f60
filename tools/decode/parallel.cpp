// kavomad2 decode -j N FILE: one file decoded in N parts at once.
//
// The samples to write are cut into parts at frame boundaries; each part is
// decoded by a SeekableDecoder of its own (over its own reading of the file)
// with decode_range, which restarts far enough back to rebuild the synthesis
// history and the frame a concealment repeats, so that each part holds
// exactly the samples of a decode from the start; each part is written at
// its offset of the one output file, and the WAV header gets the final size
// once.  The output is then the bytes of one thread.  What cannot be split
// so is decoded on one thread (the caller's serial path), and the reason is
// said: a stream whose format changes (the tool converts channels and
// resamples in order), standard input, outputs that are not files.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "drivers.hpp"
#include "header_walk.hpp"
#include "kavomad2/seek.hpp"

namespace kavomad2::cli {
namespace {

// Frames a part holds at least: below that the restart's extra frames weigh.
constexpr std::uint64_t min_part_frames = 256;
// Values decoded per call (and written per pwrite): 32 stereo Layer II
// frames, in words of 4 bytes (the widest sample the library gives the tool).
constexpr std::size_t chunk_values = 32 * 1152 * 2;

struct part {
    std::uint64_t first = 0, last = 0;  // samples per channel, from the start of the stream
    std::uint64_t samples = 0, frame_bytes = 0;
    StreamStats stats;
    bool ended = false;   // the stream ended inside the part
    std::string failure;  // why the part cannot be used ("" when it can)
};

void add(StreamStats& to, const StreamStats& s) {
    auto* a = reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(&to) + 8);
    const auto* b = reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const unsigned char*>(&s) + 8);
    for (std::size_t i = 0; i < (sizeof(kavomad2x_stream_stats) - 8) / 8; ++i) a[i] += b[i];
}

}  // namespace

std::optional<int> decode_parallel(const job& j, const decode_options& o, const parallel_slice& slice, std::string& why,
                                   const reporter& say) {
    why.clear();
    if (j.path.empty()) return std::nullopt;  // (not a file: the caller does not ask)
    if (j.output == "-") {
        why = "standard output is written in order";
        return std::nullopt;
    }
    FileSource probe;
    if (!probe.open(j.path.c_str()) || probe.size() != j.source->size()) {
        why = "the file cannot be opened again for the other threads";
        return std::nullopt;
    }
    probe.close();
    // the stream's format, from its first frame
    StreamFrame f0;
    {
        header_walk walk(*j.source, slice.begin, slice.end, o.stream);
        if (!walk.next(f0)) return std::nullopt;  // (no frame: said by the serial path)
    }
    const std::int32_t rate = sample_rate_hz(f0.header), channels = channel_count(f0.header);
    // the PCM's channels (one with --mono) and bytes of a value in the
    // library's format for the tool (s24 in 32-bit words, packed by the sink)
    const std::int32_t pcm_channels = o.stream.mono != Mono::none ? 1 : channels;
    const std::size_t value_bytes = static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(static_cast<int>(o.stream.format)));
    const auto spf = static_cast<std::uint64_t>(frame_samples_per_channel(f0.header));
    // the parts: the estimated length (frames of the first one's length) cut
    // at frame boundaries; the last part goes to the end of the stream (or
    // of the slice), whatever the estimate
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(f0.length, 1);
    const std::uint64_t estimate = (slice.end - slice.begin) / frame_bytes * spf;
    const std::uint64_t from = slice.start;
    const bool bounded = slice.count != ~std::uint64_t{0};
    const std::uint64_t to = bounded ? from + slice.count : ~std::uint64_t{0};
    const std::uint64_t span = bounded ? slice.count : estimate > from ? estimate - from : 0;
    const std::uint64_t threads = std::min<std::uint64_t>(o.jobs, span / (min_part_frames * spf));
    if (threads < 2) {
        why = "the stream is too short to split";
        return std::nullopt;
    }
    std::vector<part> parts;
    for (std::uint64_t k = 0; k < threads; ++k) {
        const std::uint64_t at = k == 0 ? from : (from + span / threads * k) / spf * spf;
        if (!parts.empty()) parts.back().last = at;
        parts.push_back({});
        parts.back().first = at;
    }
    parts.back().last = to;

    decode_run run(o, j.output, say);
    run.set_base(slice.begin);
    run.set_format(rate, channels);
    bool positional = false;
    if (!run.open_positional(positional, std::min(span, estimate > from ? estimate - from : 0))) {
        return run.complete(true, StreamStats{});
    }
    if (!positional) {
        why = "the output cannot be written at offsets";
        return std::nullopt;  // (the run's temporary output is removed)
    }

    // Each part on a decoder of its own, on up to `threads` threads.
    std::string write_error;
    std::mutex write_failed;
    auto decode_parts = [&](Positioning positioning) {
        for (part& p : parts) {
            part fresh;
            fresh.first = p.first;
            fresh.last = p.last;
            p = fresh;
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        auto decode_part = [&](part& p, std::vector<std::uint32_t>& buf) {
            FileSource file;
            if (!file.open(j.path.c_str()) || file.size() != j.source->size()) {
                p.failure = "the file cannot be opened again for the other threads";
                return;
            }
            SeekableDecoder dec(file, slice.begin, slice.end, o.stream, positioning);
            for (std::uint64_t at = p.first;;) {
                const DecodedRange r = dec.decode_range(
                    at, p.last,
                    std::span<std::byte>(reinterpret_cast<std::byte*>(buf.data()), value_bytes * chunk_values));
                if (r.stop == RangeStop::format ||
                    (r.samples != 0 && (r.sample_rate != rate || r.channels != pcm_channels ||
                                        static_cast<std::uint64_t>(r.samples_per_frame) != spf))) {
                    p.failure = "the stream's format changes (converted in order)";
                    return;
                }
                const std::size_t values = static_cast<std::size_t>(r.samples) * static_cast<std::size_t>(pcm_channels);
                std::string error;
                if (values != 0 && !run.write_at(at - from, buf.data(), values, error)) {
                    std::lock_guard<std::mutex> lock(write_failed);
                    if (write_error.empty()) write_error = error;
                    p.failure = error;
                    return;
                }
                p.samples += r.samples;
                p.frame_bytes += r.frame_bytes;
                add(p.stats, r.stats);
                at = r.next;
                if (r.stop == RangeStop::end) p.ended = true;
                if (r.stop != RangeStop::full || stop) break;
            }
            // a read error, or a file that ended before its size at open:
            // the serial path says which
            if (dec.read_failed() || (p.ended && dec.read_position() < dec.end())) {
                p.failure = "the file could not be read to its end";
            }
        };
        auto worker = [&] {
            std::vector<std::uint32_t> buf(chunk_values);
            for (std::size_t k = next++; k < parts.size() && !stop; k = next++) {
                try {
                    decode_part(parts[k], buf);
                } catch (const std::exception& e) {  // out of memory
                    parts[k].failure = e.what();
                }
                if (!parts[k].failure.empty()) stop = true;
            }
        };
        std::vector<std::thread> pool;
        for (std::uint64_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // (the parts are shared among the threads that started)
            }
        }
        worker();
        for (std::thread& t : pool) t.join();
    };
    // Positions are computed where the frames keep one length; that counts
    // a frame lost in a damaged stretch (its header gone) as if it were
    // there.  Every step between the parts' first samples is some part's,
    // so the first such stretch shows in the counters (bytes skipped, a
    // header rejected), and the parts are then decoded again through the
    // frame index, which counts the frames as the decode finds them.
    decode_parts(Positioning::computed_where_constant);
    auto rejected = [&] {
        for (const part& p : parts) {
            if (!p.failure.empty()) return false;  // (one thread anyway)
        }
        for (const part& p : parts) {
            const StreamStats& s = p.stats;
            if (s.bytes_skipped != 0 || s.header_faults != 0 || s.unconfirmed != 0 || s.truncated != 0 ||
                s.free_format_unbounded != 0) {
                return true;
            }
        }
        return false;
    };
    if (write_error.empty() && rejected()) decode_parts(Positioning::index);

    if (!write_error.empty()) {
        say(write_error);
        return exit_failure;
    }
    std::uint64_t samples = 0, bytes = 0;
    StreamStats stats;
    bool ended = false;
    for (const part& p : parts) {
        if (!p.failure.empty()) {
            why = p.failure;
            return std::nullopt;
        }
        // parts end to end: after one that the stream ended, nothing
        if (ended && p.samples != 0) {
            why = "the parts do not meet";
            return std::nullopt;
        }
        ended = ended || p.ended;
        samples += p.samples;
        bytes += p.frame_bytes;
        add(stats, p.stats);
    }
    if (samples == 0) return std::nullopt;  // (nothing to write: said by the serial path)
    run.parts_written(samples, bytes);
    return run.complete(true, stats);
}

}  // namespace kavomad2::cli
