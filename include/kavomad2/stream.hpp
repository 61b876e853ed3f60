// kavomad2/stream.hpp: the stream layer of the C++ interface (header-only).
//
// kavomad2::StreamDecoder takes input in chunks of any size (one byte at a time
// works), keeps the few kilobytes it needs between chunks and hands out PCM
// frame by frame through a callback, applying the host policy the library
// leaves to its caller:
//
//   - after a header fault or a side-information error it skips one byte and
//     searches on, counting what it skipped and why (StreamStats);
//   - on a CRC mismatch it conceals the frame: it repeats the PCM of the last
//     decoded frame (Concealment::repeat, the default) or gives silence (see
//     "Telling a CRC skip from a decoded frame" below);
//   - a free-format frame (bitrate index 0) is bounded by the next sync word
//     whose header matches (free_format_length), and decoded from a buffer of
//     exactly that length;
//   - at the end of the input, a last frame that the library reports as
//     STATUS_NEED_DATA only because its presence check uses the rounded length
//     is decoded from a copy followed by zero bytes.
// It never loops: every step consumes at least one byte or waits for input.
//
// Example:
//
//     kavomad2::StreamDecoder dec;
//     auto on_frame = [&](const kavomad2::StreamFrame& f) {
//         if (f.status == STATUS_OK) write_pcm(f.pcm, f.sample_rate, f.channels);
//     };
//     while (std::size_t n = read(fd, buf, sizeof buf)) dec.feed({buf, n}, on_frame);
//     dec.finish(on_frame);
//     std::printf("%llu bytes skipped\n", (unsigned long long)dec.stats().bytes_skipped);
//
// Telling a CRC skip from a decoded frame.  The library reports a frame it
// skipped on a CRC mismatch as STATUS_OK, with output_bytes set and its output
// buffer untouched; it says nothing else.  Before decoding a frame whose header
// announces a CRC, the stream decoder therefore fills the frame's part of the
// output buffer (samples per channel times channels, from the header as the
// library will read it) with a fixed pseudo-random pattern (poison()); after
// STATUS_OK, a buffer that still holds the whole pattern, with the sample count
// the header gives, is taken as a skipped frame.  This rests on the library
// writing every sample of a decoded frame and none of a skipped one, and has
// these limits:
//   - a decoded frame whose PCM reproduces the pattern exactly (all 768 or 2304
//     samples) would be taken as skipped and concealed; no audio decodes to it
//     by chance, and a stream built to do so only gets itself concealed;
//   - frames without a CRC are never checked (the library cannot skip them);
//   - when the library reports another sample count than the header implies,
//     the frame counts as decoded;
//   - it costs a copy and a comparison of the frame's PCM per protected frame.
// A decoder interface that reports the CRC outcome directly makes it obsolete.
//
// Only the three functions of kavomad2.h are used.  No method allocates after
// construction; a StreamDecoder holds two heap blocks (its Decoder's and its
// buffers), so moves are cheap.
#ifndef KAVOMAD2_STREAM_HPP
#define KAVOMAD2_STREAM_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "decoder.hpp"

namespace kavomad2 {

// ---------------------------------------------------------------------------
// Free-format frame lengths.

namespace stream_detail {

inline constexpr bool is_sync(const std::uint8_t* p) noexcept { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// Slot size in bytes: 4 for Layer I, 1 for Layer II.
inline constexpr std::size_t slot(const frame_header& h) noexcept { return h.layer == 1 ? 4 : 1; }

// Frame length without padding at a bitrate (kbit/s): slots of the truncated length.
inline constexpr std::size_t length_at(const frame_header& h, std::int32_t kbps) noexcept {
    constexpr std::int32_t rate100[3] = {441, 480, 320};
    const std::int32_t factor = h.layer == 1 ? 12 : 144;
    return slot(h) * static_cast<std::size_t>(factor * kbps * 10 / rate100[h.sampling_frequency]);
}

// Whether the header at q continues the free-format stream of h: same version,
// layer and sampling rate, free format as well, and mono again or two channels
// again (the mode itself may change).
inline constexpr bool continues_free_format(const frame_header& h, const std::uint8_t* q) noexcept {
    if (!is_sync(q)) return false;
    const frame_header n = parse_header(q);
    return n.id == h.id && n.layer == h.layer && n.bitrate_index == 0 &&
           n.sampling_frequency == h.sampling_frequency && (n.mode == 3) == (h.mode == 3);
}

}  // namespace stream_detail

// A free-format header the library accepts.
constexpr bool usable_free_format(const frame_header& h) noexcept {
    return h.id == 1 && (h.layer == 1 || h.layer == 2) && h.bitrate_index == 0 && h.sampling_frequency != 3;
}

// How free_format_length bounded a frame.
enum class FreeFormatEnd {
    next_header,     // a matching header follows (first where the frames before ended, then the nearest one)
    other_header,    // a header of another format stands where the frames before ended
    end_of_input,    // the input ends: the frame is the rest of it, or the length of the frames before
    truncated,       // the input ends short of the length of the frames before
    unbounded,       // no frame end in reach (more input would not help: it is in reach already)
};

struct FreeFormatLength {
    std::size_t length = 0;  // the frame with its padding, 0 for truncated and unbounded
    FreeFormatEnd end = FreeFormatEnd::unbounded;
};

// The length of the free-format frame whose header h (usable_free_format) is
// at input[0].  `known` is the length without padding of the frames of this
// stream before it (same layer and sampling rate), 0 when there are none;
// `at_end` says that input holds the rest of the stream.  Searched, in order:
//   1. where the frames before ended (known plus this frame's padding), when a
//      matching header stands there;
//   2. every distance from the shortest frame (8 kbit/s, at least 8 bytes) to
//      the longest (448 kbit/s in Layer I, 384 in Layer II, plus one slot),
//      the nearest matching header;
//   3. where the frames before ended, when any sync word stands there;
//   4. at the end of the input: the length of the frames before when the input
//      holds it, else the rest of the input when at least `known` bytes (the
//      padding slot missing) or, without a known length, no more than the
//      longest frame.
// A header is looked at only with its 4 bytes inside the input.  Pure: reads
// input only, no state.  A header that is not usable_free_format gives
// unbounded.
constexpr FreeFormatLength free_format_length(const frame_header& h, std::span<const std::uint8_t> input,
                                              std::size_t known, bool at_end) noexcept {
    using namespace stream_detail;
    if (!usable_free_format(h)) return {0, FreeFormatEnd::unbounded};
    const std::uint8_t* p = input.data();
    const std::size_t avail = input.size();
    const std::size_t pad = h.padding_bit ? slot(h) : 0;
    const std::size_t longest = length_at(h, h.layer == 1 ? 448 : 384) + slot(h);
    const std::size_t shortest = std::max<std::size_t>(length_at(h, 8), 8);
    const std::size_t expected = known != 0 ? known + pad : 0;
    const bool expected_in_reach = known != 0 && expected + 4 <= avail;

    if (expected_in_reach && continues_free_format(h, p + expected)) return {expected, FreeFormatEnd::next_header};
    for (std::size_t d = shortest; d <= longest && d + 4 <= avail; ++d) {
        if (continues_free_format(h, p + d)) return {d, FreeFormatEnd::next_header};
    }
    if (expected_in_reach && is_sync(p + expected)) return {expected, FreeFormatEnd::other_header};
    if (at_end) {
        if (known != 0 && avail >= expected) return {expected, FreeFormatEnd::end_of_input};
        if (known != 0 && avail >= known) return {avail, FreeFormatEnd::end_of_input};
        if (known == 0 && avail <= longest) return {avail, FreeFormatEnd::end_of_input};
        if (known != 0) return {0, FreeFormatEnd::truncated};
    }
    return {0, FreeFormatEnd::unbounded};
}

// ---------------------------------------------------------------------------
// The stream decoder.

enum class Concealment {
    repeat,   // a frame whose CRC does not match gives the last decoded frame's PCM again
    silence,  // ... gives silence
};

// One step of a StreamDecoder: a frame (status STATUS_OK) or a rejection.
struct StreamFrame {
    std::int32_t status = STATUS_OK;  // library status, or status_truncated / status_free_format_unbounded
    std::uint64_t offset = 0;         // stream offset of the frame's sync word (of the bytes fed, from 0)
    std::size_t length = 0;           // bytes consumed from offset: the frame with its padding; 1 for a rejection
    frame_header header{};            // the header as read
    std::span<const std::int16_t> pcm;  // interleaved PCM (L, R), valid during the callback; empty unless OK
    std::int32_t sample_rate = 0;     // Hz
    std::int32_t channels = 0;        // 1 or 2
    bool free_format = false;         // length found from the next sync word
    bool concealed = false;           // CRC mismatch: pcm is the repeated frame or silence
    bool zero_padded = false;         // final frame decoded with zero bytes after the end of the input
};

// What a StreamDecoder met, cumulative since construction or reset().
struct StreamStats {
    std::uint64_t frames_layer1 = 0;      // frames handed out (concealed ones included)
    std::uint64_t frames_layer2 = 0;
    std::uint64_t free_format_frames = 0;
    std::uint64_t crc_concealed = 0;      // CRC mismatches concealed
    std::uint64_t bytes_skipped = 0;      // bytes not part of any frame: junk, one-byte skips, a truncated end
    std::uint64_t header_faults = 0;      // rejected headers
    std::uint64_t fault_id = 0;           // ... with HDR_ERR_ID among their flags
    std::uint64_t fault_layer = 0;        // HDR_ERR_LAYER
    std::uint64_t fault_bitrate = 0;      // HDR_ERR_BITRATE
    std::uint64_t fault_samplerate = 0;   // HDR_ERR_SAMPLERATE
    std::uint64_t fault_mode_bitrate = 0; // HDR_ERR_MODE_BITRATE
    std::uint64_t bad_alloc = 0;          // STATUS_BAD_ALLOC
    std::uint64_t bad_scalefactor = 0;    // STATUS_BAD_SCALEFACTOR
    std::uint64_t no_memory = 0;          // KAVOMAD2_STATUS_NO_MEMORY
    std::uint64_t free_format_unbounded = 0;
    std::uint64_t truncated = 0;          // the input ended inside a frame
    std::uint64_t zero_padded = 0;        // final frames decoded with zero bytes after them
    std::uint64_t frames() const noexcept { return frames_layer1 + frames_layer2; }
};

// The host side of decoding a whole stream (see the top of this file).  Not
// copyable; movable (a moved-from StreamDecoder answers feed() and finish()
// with status_no_decoder).  One object per thread.
class StreamDecoder {
public:
    // Bytes a frame may occupy from its sync word, with margin: the library
    // reads at most 4608 bytes of a frame, however the frame is allocated, and a
    // free-format frame plus the next header fit as well.  A frame is decoded
    // only when this much input follows its sync word (or the input has ended),
    // so the result does not depend on how the input was split into chunks.
    static constexpr std::size_t window = 4608;

    explicit StreamDecoder(Concealment concealment = Concealment::repeat)
        : store_(new storage), concealment_(concealment) {
        for (std::size_t i = 0; i < max_frame_samples; ++i) store_->poison[i] = poison(i);
    }

    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    StreamDecoder(StreamDecoder&&) noexcept = default;
    StreamDecoder& operator=(StreamDecoder&&) noexcept = default;

    // Adds input; calls on_frame(const StreamFrame&) for every frame (and every
    // rejection) that the input now completes.  A chunk is taken in up to 9 KiB
    // at a time.
    //
    // Should on_frame throw, the exception leaves feed() with every frame
    // handed out so far consumed and the bytes taken in so far counted by
    // bytes_fed(); the rest of the chunk was not taken in.  Feeding it next
    // (chunk.subspan(bytes_fed() - fed_before)) goes on exactly as if nothing
    // had been thrown: the same frames at the same offsets.
    //
    // on_frame may move the StreamDecoder away (into another object): feed()
    // then returns at once, and the object moved to holds the stream as it
    // stood after that frame (bytes_fed() tells where to go on).  On a
    // moved-from StreamDecoder, feed() and finish() take nothing and call
    // on_frame once with status_no_decoder.
    template <class OnFrame>
    void feed(std::span<const std::uint8_t> chunk, OnFrame&& on_frame) {
        if (!store_) return no_decoder(on_frame);
        while (!chunk.empty()) {
            make_room(chunk.size());
            const std::size_t n = std::min(chunk.size(), capacity - fill_);
            std::memcpy(store_->buf.data() + fill_, chunk.data(), n);
            fill_ += n;
            chunk = chunk.subspan(n);
            process(false, on_frame);
            if (!store_) return;  // moved away inside on_frame
        }
    }

    // The input has ended: decodes what is left, the last frame included.
    // Afterwards the decoder takes a new stream (statistics and the synthesis
    // history carry on; reset() clears them).
    template <class OnFrame>
    void finish(OnFrame&& on_frame) {
        if (!store_) return no_decoder(on_frame);
        process(true, on_frame);
        if (!store_) return;
        base_ += fill_;
        pos_ = fill_ = 0;
    }

    // Bytes taken in since construction or reset(): the stream offset of the
    // next byte to feed.
    std::uint64_t bytes_fed() const noexcept { return base_ + fill_; }
    // Whether this object holds a decoder (false once moved from).
    bool valid() const noexcept { return store_ != nullptr; }

    // The free-format frame length (without padding) taken as known for the
    // next free-format frame of that layer and sampling frequency, as a
    // decode of the frames before would have found it: for a decoder that
    // starts inside a stream (SeekableDecoder).  0 forgets it.
    void set_free_format_length(std::size_t length, std::int32_t layer, std::int32_t sampling_frequency) noexcept {
        free_length_ = length;
        free_layer_ = layer;
        free_rate_ = sampling_frequency;
    }

    const StreamStats& stats() const noexcept { return stats_; }
    Concealment concealment() const noexcept { return concealment_; }
    void set_concealment(Concealment c) noexcept { concealment_ = c; }

    // Back to the state right after construction (the heap block is kept).
    // Needs a StreamDecoder that was not moved from.
    void reset() noexcept {
        decoder_.reset();
        stats_ = {};
        base_ = 0;
        pos_ = fill_ = 0;
        have_previous_ = false;
        free_length_ = 0;
    }

private:
    static constexpr std::size_t capacity = 2 * window;
    // The largest frame with its padding: Layer II at 384 kbit/s and 32 kHz.
    static constexpr std::size_t max_free_frame = 1729;
    static_assert(max_free_frame + 4 <= window);

    struct storage {
        std::array<std::uint8_t, capacity> buf;
        std::array<std::uint8_t, window + 8> tail;  // a final frame followed by zero bytes
        std::array<std::array<std::int16_t, max_frame_samples>, 2> pcm;
        std::array<std::int16_t, max_frame_samples> poison;  // poison(i) for every i
    };

    // The pattern a protected frame's output holds before it is decoded (see the
    // top of this file): a frame whose output still holds it after STATUS_OK
    // was skipped on a CRC mismatch.
    static std::int16_t poison(std::size_t i) noexcept {
        const std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u ^ 0x5A17C3E9u;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(x >> 11));
    }

    static std::size_t slot(const frame_header& h) noexcept { return stream_detail::slot(h); }

    // Moves the unprocessed bytes to the front when `wanted` bytes do not fit
    // after them (between calls fewer than `window` bytes wait, so at least
    // `window` bytes become free).
    void make_room(std::size_t wanted) noexcept {
        if (capacity - fill_ >= wanted || pos_ == 0) return;
        std::memmove(store_->buf.data(), store_->buf.data() + pos_, fill_ - pos_);
        base_ += pos_;
        fill_ -= pos_;
        pos_ = 0;
    }

    void skip(std::size_t n) noexcept {
        pos_ += n;
        stats_.bytes_skipped += n;
    }

    template <class OnFrame>
    void reject(std::int32_t status, const frame_header& h, std::size_t length, OnFrame& on_frame) {
        StreamFrame f;
        f.status = status;
        f.offset = base_ + pos_;
        f.length = length;
        f.header = h;
        f.sample_rate = sample_rate_hz(h);
        f.channels = channel_count(h);
        if (status > 0 && status & (HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE |
                                     HDR_ERR_MODE_BITRATE)) {
            ++stats_.header_faults;
            if (status & HDR_ERR_ID) ++stats_.fault_id;
            if (status & HDR_ERR_LAYER) ++stats_.fault_layer;
            if (status & HDR_ERR_BITRATE) ++stats_.fault_bitrate;
            if (status & HDR_ERR_SAMPLERATE) ++stats_.fault_samplerate;
            if (status & HDR_ERR_MODE_BITRATE) ++stats_.fault_mode_bitrate;
        } else if (status == STATUS_BAD_ALLOC) {
            ++stats_.bad_alloc;
        } else if (status == STATUS_BAD_SCALEFACTOR) {
            ++stats_.bad_scalefactor;
        } else if (status == KAVOMAD2_STATUS_NO_MEMORY) {
            ++stats_.no_memory;
        } else if (status == status_truncated) {
            ++stats_.truncated;
        } else if (status == status_free_format_unbounded) {
            ++stats_.free_format_unbounded;
        }
        skip(length);  // first, so that a callback that throws leaves the place consistent
        on_frame(static_cast<const StreamFrame&>(f));
    }

    template <class OnFrame>
    void no_decoder(OnFrame& on_frame) {
        StreamFrame f;
        f.status = status_no_decoder;
        on_frame(static_cast<const StreamFrame&>(f));
    }

    template <class OnFrame>
    void process(bool at_end, OnFrame& on_frame) {
        for (;;) {
            if (!store_) return;  // moved away inside on_frame
            const std::size_t avail = fill_ - pos_;
            if (avail == 0 || (!at_end && avail < window)) return;
            const std::uint8_t* p = store_->buf.data() + pos_;

            // sync search, byte by byte (as the library searches)
            std::size_t s = 0;
            while (s + 1 < avail && !stream_detail::is_sync(p + s)) ++s;
            if (s + 1 >= avail) {
                // no sync word: keep a last 0xFF, which may begin one
                const std::size_t drop = !at_end && p[avail - 1] == 0xFF ? avail - 1 : avail;
                skip(drop);
                if (drop == 0) return;
                continue;
            }
            if (s != 0) {
                skip(s);
                continue;
            }
            if (avail < 4) {
                reject(status_truncated, frame_header{}, avail, on_frame);
                return;
            }
            const frame_header h = parse_header(p);
            if (usable_free_format(h)) {
                free_format_frame(h, p, avail, at_end, on_frame);
            } else {
                frame(h, p, avail, at_end, on_frame);
            }
        }
    }

    // Decodes the frame at p from `size` bytes and hands it out (or rejects it).
    template <class OnFrame>
    void decode_and_emit(const frame_header& peeked, const std::uint8_t* p, std::size_t size, std::size_t advance,
                         bool at_end, bool free_format, OnFrame& on_frame) {
        storage& st = *store_;
        std::int16_t* out = st.pcm[current_].data();
        // the samples the frame will write (its header as the library will read it)
        const std::size_t expected_samples =
            static_cast<std::size_t>(frame_samples_per_channel(peeked) * channel_count(peeked));
        if (peeked.crc_present == 1) std::memcpy(out, st.poison.data(), expected_samples * sizeof(std::int16_t));
        DecodeResult r = decoder_.decode_frame({p, size}, {out, max_frame_samples});
        bool padded = false;
        if (r.status == STATUS_NEED_DATA && at_end && !free_format) {
            // The presence check uses the rounded frame length, so a final frame
            // that ends exactly at the end of the input can be one slot short of
            // it: decode it from a copy followed by one slot of zero bytes.
            const std::size_t unit = slot(peeked);
            if (size + unit <= st.tail.size()) {
                std::memcpy(st.tail.data(), p, size);
                std::memset(st.tail.data() + size, 0, unit);
                r = decoder_.decode_frame({st.tail.data(), size + unit}, {out, max_frame_samples});
                padded = true;
                if (r.status == STATUS_OK) r.consumed = std::min(r.consumed, size);
            }
        }
        if (r.status == STATUS_NEED_DATA && at_end) {
            // the input ends inside the frame
            reject(status_truncated, r.header, fill_ - pos_, on_frame);
            return;
        }
        if (r.status != STATUS_OK) {
            reject(r.status, r.header, 1, on_frame);
            return;
        }

        StreamFrame f;
        f.status = STATUS_OK;
        f.offset = base_ + pos_;
        f.length = free_format ? advance : std::max<std::size_t>(r.consumed, 1);
        f.header = r.header;
        f.sample_rate = sample_rate_hz(r.header);
        f.channels = channel_count(r.header);
        f.free_format = free_format;
        f.zero_padded = padded;
        const bool crc_skipped = peeked.crc_present == 1 && r.samples == expected_samples &&
                                 std::memcmp(out, st.poison.data(), r.samples * sizeof(std::int16_t)) == 0;
        if (crc_skipped) {
            ++stats_.crc_concealed;
            f.concealed = true;
            if (concealment_ == Concealment::repeat && have_previous_ && previous_samples_ == r.samples) {
                f.pcm = {st.pcm[current_ ^ 1].data(), r.samples};
            } else {
                std::fill(out, out + r.samples, std::int16_t{0});
                f.pcm = {out, r.samples};
            }
        } else {
            f.pcm = {out, r.samples};
            have_previous_ = true;
            previous_samples_ = r.samples;
            current_ ^= 1;
        }
        if (r.header.layer == 1) ++stats_.frames_layer1;
        else ++stats_.frames_layer2;
        if (free_format) {
            // the length of this stream's frames, for the next one
            ++stats_.free_format_frames;
            const std::size_t pad = peeked.padding_bit ? slot(peeked) : 0;
            free_length_ = advance - std::min(pad, advance);
            free_layer_ = peeked.layer;
            free_rate_ = peeked.sampling_frequency;
        }
        if (padded) ++stats_.zero_padded;
        pos_ += f.length;
        on_frame(static_cast<const StreamFrame&>(f));
    }

    template <class OnFrame>
    void frame(const frame_header& h, const std::uint8_t* p, std::size_t avail, bool at_end, OnFrame& on_frame) {
        decode_and_emit(h, p, avail, 0, at_end, false, on_frame);
    }

    template <class OnFrame>
    void free_format_frame(const frame_header& h, const std::uint8_t* p, std::size_t avail, bool at_end,
                           OnFrame& on_frame) {
        const bool known = free_length_ != 0 && free_layer_ == h.layer && free_rate_ == h.sampling_frequency;
        const FreeFormatLength found = free_format_length(h, {p, avail}, known ? free_length_ : 0, at_end);
        if (found.end == FreeFormatEnd::truncated) {
            reject(status_truncated, h, avail, on_frame);
        } else if (found.end == FreeFormatEnd::unbounded) {
            reject(status_free_format_unbounded, h, 1, on_frame);
        } else {
            decode_and_emit(h, p, found.length, found.length, at_end, true, on_frame);
        }
    }

    Decoder decoder_;
    std::unique_ptr<storage> store_;
    Concealment concealment_;
    StreamStats stats_;
    std::uint64_t base_ = 0;  // stream offset of buf[0]
    std::size_t pos_ = 0;     // next unprocessed byte in buf
    std::size_t fill_ = 0;    // bytes held in buf
    int current_ = 0;         // pcm buffer the next frame decodes into; the other holds the last decoded frame
    bool have_previous_ = false;
    std::size_t previous_samples_ = 0;
    std::size_t free_length_ = 0;  // free-format frame length without padding, once known
    std::int32_t free_layer_ = 0;
    std::int32_t free_rate_ = 0;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_STREAM_HPP
