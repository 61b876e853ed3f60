// kavomad2/seek.hpp: decoding a range of a ByteSource in pieces, with exact
// seeking: from seek(sample) on, exactly the PCM a decode from the start of
// the range gives there.  SeekableDecoder owns a C seeking decoder of
// kavomad2x.h (kavomad2x_seek_*), whose comment says why that is exact, how
// the frame of a position is found and where the limits are.
#ifndef KAVOMAD2_SEEK_HPP
#define KAVOMAD2_SEEK_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "source.hpp"
#include "stream.hpp"

namespace kavomad2 {

// How SeekableDecoder finds the frame of a position.
enum class Positioning {
    computed_where_constant = KAVOMAD2X_POSITION_COMPUTED,  // computed for streams of one frame length, else the index
    index = KAVOMAD2X_POSITION_INDEX,                       // always the frame index
};

// The whole range by its headers (SeekableDecoder::scan).
struct StreamScan {
    std::uint64_t frames = 0, samples = 0;  // samples per channel
    double seconds = 0;                     // each frame at its own rate
    std::int32_t first_rate = 0;
};

// Why SeekableDecoder::decode_range ended (kavomad2x_range.stop).
enum class RangeStop {
    done = KAVOMAD2X_RANGE_DONE,     // the samples up to `last` were written
    full = KAVOMAD2X_RANGE_FULL,     // the buffer is full: decode_range(next, ...) goes on
    end = KAVOMAD2X_RANGE_END,       // the stream ended before `last`
    format = KAVOMAD2X_RANGE_FORMAT  // the frame at `next` has another rate, channel count or frame size
};

// What SeekableDecoder::decode_range wrote.
struct DecodedRange {
    RangeStop stop = RangeStop::end;
    std::int32_t sample_rate = 0, channels = 0, samples_per_frame = 0;  // of the samples written
    std::int32_t restarts = 0;  // restarts further back, for failed frames before `first`
    std::uint64_t samples = 0;  // per channel, written
    std::uint64_t next = 0;     // first + samples
    std::uint64_t frame_bytes = 0;
    StreamStats stats;  // the steps of the range
};

class SeekableDecoder {
public:
    static constexpr std::size_t piece = 1 << 16;  // bytes read per step()

    // Decodes [begin, end) of `source`, which must outlive it (end cut to its
    // size, begin to end; unknown option values: not valid()).
    SeekableDecoder(ByteSource& source, std::uint64_t begin, std::uint64_t end, const StreamOptions& options,
                    Positioning positioning = Positioning::computed_where_constant)
        : src_(&source) {
        const kavomad2x_stream_options o = options.record();
        if (kavomad2x_seek_create(&o, &ByteSource::read_callback, &source, source.size(), begin, end,
                                  static_cast<std::int32_t>(positioning), &s_) == KAVOMAD2X_NO_MEMORY) {
            throw std::bad_alloc();
        }
    }
    SeekableDecoder(ByteSource& source, std::uint64_t begin, std::uint64_t end,
                    Concealment concealment = Concealment::repeat,
                    Positioning positioning = Positioning::computed_where_constant)
        : SeekableDecoder(source, begin, end, StreamOptions{concealment}, positioning) {}
    explicit SeekableDecoder(ByteSource& source, Concealment concealment = Concealment::repeat)
        : SeekableDecoder(source, 0, source.size(), concealment) {}
    SeekableDecoder(ByteSource& source, const StreamOptions& options)
        : SeekableDecoder(source, 0, source.size(), options) {}
    ~SeekableDecoder() { kavomad2x_seek_destroy(s_); }
    SeekableDecoder(const SeekableDecoder&) = delete;
    SeekableDecoder& operator=(const SeekableDecoder&) = delete;
    SeekableDecoder(SeekableDecoder&& o) noexcept : src_(o.src_), s_(std::exchange(o.s_, nullptr)) {}

    // Moves to sample `sample` (per channel, from the start of the range);
    // false when the stream is not that long (it then stands at its end).
    bool seek(std::uint64_t sample) { return checked(kavomad2x_seek_to(s_, sample)) == KAVOMAD2X_OK; }

    // Reads one piece and hands out the frames it completes (offsets from the
    // start of the range; after a seek, PCM from the target on).  false once
    // the end of the range has been handed out (by this call too).
    template <class OnFrame>
    bool step(OnFrame&& on_frame) {
        const std::int32_t read = kavomad2x_seek_read(s_);
        kavomad2x_stream_frame f;
        f.size = sizeof f;
        while (kavomad2x_seek_next_pcm(s_, &f, nullptr, 0) == KAVOMAD2X_OK) {
            on_frame(static_cast<const StreamFrame&>(StreamFrame::from(f, kavomad2x_seek_pcm_data(s_))));
        }
        return read == KAVOMAD2X_OK;
    }

    // Writes samples [first, last) (per channel, from the start of the range)
    // interleaved into `out`: exactly those of a decode from the start,
    // damaged streams included; one format only (kavomad2x_seek_decode_range
    // says how a range ends and what it counts).  A call from the `next` of
    // the last one goes on without a seek.  Decoders on separate threads
    // decode parts of one stream at once, each over a source of its own (or
    // one that several threads may read).
    // (s16 only: the other formats take bytes)
    DecodedRange decode_range(std::uint64_t first, std::uint64_t last, std::span<std::int16_t> out) {
        kavomad2x_range r;
        r.size = sizeof r;
        return range(kavomad2x_seek_decode_range(s_, first, last, out.data(), out.size(), &r), r, first);
    }
    // In the options' format: bytes of it (aligned for its samples).
    DecodedRange decode_range(std::uint64_t first, std::uint64_t last, std::span<std::byte> out) {
        kavomad2x_range r;
        r.size = sizeof r;
        return range(kavomad2x_seek_decode_range_pcm(s_, first, last, out.data(), out.size(), &r), r, first);
    }

    std::uint64_t position() const noexcept { return place().position; }            // samples before the next PCM
    std::uint64_t read_position() const noexcept { return place().read_position; }  // the next byte to read
    std::uint64_t begin() const noexcept { return place().begin; }
    std::uint64_t end() const noexcept { return place().end; }
    bool valid() const noexcept { return s_ != nullptr; }
    bool read_failed() const noexcept { return src_->failed(); }
    // The counters since the last seek, less the frames that restore history.
    StreamStats stats() const noexcept {
        StreamStats s;
        kavomad2x_seek_get_stats(s_, &s);
        return s;
    }

    // The whole range by its headers (the frame index, built once).
    StreamScan scan() {
        kavomad2x_seek_scan_result r{sizeof r, 0, 0, 0, 0};
        checked(kavomad2x_seek_scan(s_, &r));
        return {r.frames, r.samples, r.seconds, r.first_rate};
    }
    std::uint64_t length() { return scan().samples; }  // samples per channel of the range
    std::uint64_t frames() { return scan().frames; }   // frames of the range
    // The first frame by its header (no decoding, no index); false: none.
    bool first_frame(StreamFrame& frame) {
        kavomad2x_stream_frame f;
        f.size = sizeof f;
        if (kavomad2x_seek_first_frame(s_, &f) != KAVOMAD2X_OK) return false;
        frame = StreamFrame::from(f, nullptr);
        return true;
    }
    bool computed_last_seek() const noexcept { return place().computed_last_seek != 0; }  // (no index needed)
    kavomad2x_seek* handle() const noexcept { return s_; }                                // for calls of kavomad2x.h

private:
    DecodedRange range(std::int32_t status, const kavomad2x_range& r, std::uint64_t first) {
        DecodedRange d;
        d.next = first;
        if (checked(status) != KAVOMAD2X_OK) return d;
        d.stop = static_cast<RangeStop>(r.stop);
        d.sample_rate = r.sample_rate;
        d.channels = r.channels;
        d.samples_per_frame = r.samples_per_frame;
        d.restarts = r.restarts;
        d.samples = r.samples;
        d.next = r.next;
        d.frame_bytes = r.frame_bytes;
        static_cast<kavomad2x_stream_stats&>(d.stats) = r.stats;
        return d;
    }
    kavomad2x_seek_place place() const noexcept {
        kavomad2x_seek_place p{sizeof p, 0, 0, 0, 0, 0};
        kavomad2x_seek_get_place(s_, &p);
        return p;
    }
    static std::int32_t checked(std::int32_t status) {
        if (status == KAVOMAD2X_NO_MEMORY) throw std::bad_alloc();
        return status;
    }

    ByteSource* src_;
    kavomad2x_seek* s_ = nullptr;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_SEEK_HPP
