// kavomad2/stream.hpp: the stream layer of the C++ interface (header-only).
//
// kavomad2::StreamDecoder takes input in chunks of any size (one byte at a time
// works), keeps the few kilobytes it needs between chunks and hands out PCM
// frame by frame through a callback.  It decodes through the extended decoder
// (kavomad2x.h, kavomad2/extended.hpp), so it takes what real encoders write
// (scale factor index 63, forbidden bitrate/mode pairs, the lower sampling
// rates, free format at any bitrate up to the decoder's largest frame), with
// the precise arithmetic by default (StreamOptions::arithmetic;
// Arithmetic::contract gives the contract's 16-bit PCM).  The host policy:
//
//   - never a false frame: a header found after lost sync, and the first
//     header of a stream, is taken only when the frame that follows it starts
//     with a matching header (same version, layer and sampling rate, free
//     format again for a free-format frame, whose length is where that header
//     stands) or the input ends where the frame ends; otherwise it is
//     rejected (status_unconfirmed) and the search goes on one byte later.
//     A frame that follows a frame handed out needs no confirmation;
//   - after a header fault it skips one byte and searches on, counting what
//     it skipped and why (StreamStats);
//   - a frame with a valid header that still fails (CRC mismatch, allocation
//     value 15 in Layer I, index 63 with that tolerance off) is concealed for
//     its full duration: the PCM of the last decoded frame again
//     (Concealment::repeat, the default) or silence, so the output's timeline
//     stays the stream's; the CRC outcome comes from the decoder's result;
//   - a free-format frame's length is the one of the frames before it (same
//     layer and rate) when a matching header stands there, else measured
//     (kavomad2x_measure_free_format: the next matching header, confirmed by
//     the one after it);
//   - at the end of the input a last frame without its padding slot decodes.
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
// Link libkavomad2x.  No method allocates after construction; a StreamDecoder
// holds two heap blocks (its decoder's state and its buffers), so moves are
// cheap.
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
#include "extended.hpp"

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
    return n.id == h.id && n.layer == h.layer && n.bitrate_index == 0 && n.sampling_frequency == h.sampling_frequency &&
           (n.mode == 3) == (h.mode == 3);
}

}  // namespace stream_detail

// A free-format header the library accepts.
constexpr bool usable_free_format(const frame_header& h) noexcept {
    return h.id == 1 && (h.layer == 1 || h.layer == 2) && h.bitrate_index == 0 && h.sampling_frequency != 3;
}

// How free_format_length bounded a frame.
enum class FreeFormatEnd {
    next_header,   // a matching header follows (first where the frames before ended, then the nearest one)
    other_header,  // a header of another format stands where the frames before ended
    end_of_input,  // the input ends: the frame is the rest of it, or the length of the frames before
    truncated,     // the input ends short of the length of the frames before
    unbounded,     // no frame end in reach (more input would not help: it is in reach already)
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
// The frame walk: what the stream decoder does at a sync word, as a pure
// function of the bytes there and what it carries from the frames before (the
// header walk of kavomad2/seek.hpp takes the same steps).

namespace stream_detail {

// Largest free-format frame the extended decoder holds, without padding.
inline constexpr std::size_t max_free_format_bytes = KAVOMAD2X_MAX_FREE_FORMAT_BYTES;

// What the walk carries from frame to frame: whether the frame before was
// handed out and ended where this one starts, and the free-format length of
// the stream (without padding; 0 while none is known) with the version,
// layer and sampling frequency it was found for.
struct carry {
    bool synced = false;
    std::size_t free_length = 0;
    std::int32_t free_id = 1;
    std::int32_t free_layer = 0;
    std::int32_t free_rate = 0;
};

enum class step_kind {
    frame,                  // a frame of `length` bytes to decode
    header_fault,           // status: the HDR_ERR_* flags
    unconfirmed,            // not confirmed by the next header (see the top of this file)
    free_format_unbounded,  // free format without a frame end in reach (or that tolerance off)
    truncated,              // the input ends inside the frame
};

struct frame_step {
    step_kind kind = step_kind::header_fault;
    std::int32_t status = 0;
    std::size_t length = 0;              // frame: with padding, at most the input's rest; truncated: the rest
    std::int32_t free_format_bytes = 0;  // frame, free format: its length without padding
    frame_header header{};
};

// The contract's fault flags for the extended decoder's header faults.
inline constexpr std::int32_t contract_flags(std::uint32_t faults) noexcept {
    std::int32_t f = 0;
    if (faults & KAVOMAD2X_HDR_VERSION) f |= HDR_ERR_ID;
    if (faults & KAVOMAD2X_HDR_LAYER) f |= HDR_ERR_LAYER;
    if (faults & KAVOMAD2X_HDR_BITRATE) f |= HDR_ERR_BITRATE;
    if (faults & KAVOMAD2X_HDR_SAMPLE_RATE) f |= HDR_ERR_SAMPLERATE;
    if (faults & KAVOMAD2X_HDR_MODE_BITRATE) f |= HDR_ERR_MODE_BITRATE;
    return f;
}

// Whether the 4 bytes at q start a header that continues the stream of h:
// same version, layer and sampling frequency, free format again or not again,
// a usable bitrate index.  (The mode and the bitrate may change.)
inline constexpr bool continues(const frame_header& h, const std::uint8_t* q) noexcept {
    if (!is_sync(q)) return false;
    const frame_header n = parse_header(q);
    return n.id == h.id && n.layer == h.layer && n.sampling_frequency == h.sampling_frequency &&
           (n.bitrate_index == 0) == (h.bitrate_index == 0) && n.bitrate_index != 15;
}

// The step at p, where a sync word stands with at least 4 bytes (avail in
// all); at_end says that p[0 .. avail) is the rest of the stream.  Reads
// p[0 .. avail) only.
inline frame_step next_step(const std::uint8_t* p, std::size_t avail, bool at_end, const carry& c,
                            const ExtendedOptions& options) noexcept {
    frame_step st;
    st.header = parse_header(p);
    const frame_header& h = st.header;
    const std::size_t pad = h.padding_bit ? slot(h) : 0;
    std::size_t free_bytes = 0;
    if (h.bitrate_index == 0 && (h.layer == 1 || h.layer == 2) && h.sampling_frequency != 3) {
        const bool known =
            c.free_length != 0 && c.free_id == h.id && c.free_layer == h.layer && c.free_rate == h.sampling_frequency;
        if (known) {
            const std::size_t end = c.free_length + pad;
            if (end + 4 <= avail ? continues(h, p + end) : at_end && avail >= c.free_length) {
                free_bytes = c.free_length;
            }
        }
        if (free_bytes == 0) free_bytes = static_cast<std::size_t>(kavomad2x_measure_free_format(p, avail));
        if (free_bytes == 0 && at_end) {
            if (known && avail >= c.free_length) {
                free_bytes = c.free_length;
            } else if (known) {
                st.kind = step_kind::truncated;
                st.length = avail;
                return st;
            } else if (avail >= pad + 6 && avail - pad <= max_free_format_bytes) {
                free_bytes = avail - pad;  // the rest of the input is the frame
            }
        }
        if (free_bytes == 0) {
            st.kind = step_kind::free_format_unbounded;
            return st;
        }
    }
    const kavomad2x_options o = options.record(static_cast<std::int32_t>(free_bytes));
    kavomad2x_result r;
    if (kavomad2x_read_header(&o, p, avail, &r) != KAVOMAD2X_OK) {
        if (r.header_faults & KAVOMAD2X_HDR_FREE_FORMAT) {
            st.kind = step_kind::free_format_unbounded;
        } else {
            st.kind = step_kind::header_fault;
            st.status = contract_flags(r.header_faults);
            if (st.status == 0) st.status = HDR_ERR_LAYER;
        }
        return st;
    }
    const std::size_t bytes = static_cast<std::size_t>(r.frame_bytes);
    if (avail + pad < bytes) {  // not even the frame without its padding slot
        st.kind = step_kind::truncated;
        st.length = avail;
        return st;
    }
    if (!c.synced) {
        const bool confirmed = bytes + 4 <= avail ? continues(h, p + bytes) : at_end && avail <= bytes;
        if (!confirmed) {
            st.kind = step_kind::unconfirmed;
            return st;
        }
    }
    st.kind = step_kind::frame;
    st.length = std::min(bytes, avail);
    st.free_format_bytes = static_cast<std::int32_t>(free_bytes);
    return st;
}

// The carry after a step: the sync and free-format length a frame leaves.
inline void advance(carry& c, const frame_step& st) noexcept {
    if (st.kind != step_kind::frame) {
        c.synced = false;
        return;
    }
    c.synced = true;
    if (st.free_format_bytes != 0) {
        c.free_length = static_cast<std::size_t>(st.free_format_bytes);
        c.free_id = st.header.id;
        c.free_layer = st.header.layer;
        c.free_rate = st.header.sampling_frequency;
    }
}

}  // namespace stream_detail

// ---------------------------------------------------------------------------
// The stream decoder.

enum class Concealment {
    repeat,   // a frame that fails gives the last decoded frame's PCM again
    silence,  // ... gives silence
};

// How a StreamDecoder decodes.
struct StreamOptions {
    Concealment concealment = Concealment::repeat;
    Arithmetic arithmetic = Arithmetic::precise;
    bool check_crc = true;                            // false: CRC words are not compared
    std::uint32_t tolerate = KAVOMAD2X_TOLERATE_ALL;  // KAVOMAD2X_TOLERATE_* bits
    ExtendedOptions decoder() const noexcept { return {arithmetic, check_crc, tolerate}; }
};

// One step of a StreamDecoder: a frame (status STATUS_OK) or a rejection.
struct StreamFrame {
    std::int32_t status = STATUS_OK;        // STATUS_OK, HDR_ERR_* flags, or status_truncated /
                                            // status_free_format_unbounded / status_unconfirmed
    std::uint64_t offset = 0;               // stream offset of the frame's sync word (of the bytes fed, from 0)
    std::size_t length = 0;                 // bytes consumed from offset: the frame with its padding; 1 for a rejection
    frame_header header{};                  // the header as read
    std::span<const std::int16_t> pcm;      // interleaved PCM (L, R), valid during the callback; empty unless OK
    std::int32_t sample_rate = 0;           // Hz
    std::int32_t channels = 0;              // 1 or 2
    std::int32_t version = 0;               // KAVOMAD2X_MPEG1, or KAVOMAD2X_MPEG2 (the lower sampling rates)
    std::int32_t crc = KAVOMAD2X_CRC_NONE;  // the CRC outcome (KAVOMAD2X_CRC_*)
    std::uint32_t tolerated = 0;            // KAVOMAD2X_TOLERATE_* faults the frame was decoded with
    bool free_format = false;               // bitrate index 0
    bool concealed = false;                 // the frame failed: pcm is the repeated frame or silence
    std::int32_t failure = KAVOMAD2X_OK;    // concealed: KAVOMAD2X_BAD_CRC, _BAD_ALLOCATION or _BAD_SCALEFACTOR
    bool zero_padded = false;               // final frame without its padding slot
};

// What a StreamDecoder met, cumulative since construction or reset().
struct StreamStats {
    std::uint64_t frames_layer1 = 0;  // frames handed out (concealed ones included)
    std::uint64_t frames_layer2 = 0;
    std::uint64_t free_format_frames = 0;
    std::uint64_t lsf_frames = 0;            // frames at the lower sampling rates
    std::uint64_t scalefactor63_frames = 0;  // frames decoded with scale factor index 63 (silent parts)
    std::uint64_t mode_bitrate_frames = 0;   // Layer II frames of a forbidden bitrate/mode pair, decoded
    std::uint64_t crc_concealed = 0;         // CRC mismatches concealed
    std::uint64_t bytes_skipped = 0;         // bytes not part of any frame: junk, one-byte skips, a truncated end
    std::uint64_t header_faults = 0;         // rejected headers
    std::uint64_t fault_id = 0;              // ... with HDR_ERR_ID among their flags
    std::uint64_t fault_layer = 0;           // HDR_ERR_LAYER
    std::uint64_t fault_bitrate = 0;         // HDR_ERR_BITRATE
    std::uint64_t fault_samplerate = 0;      // HDR_ERR_SAMPLERATE
    std::uint64_t fault_mode_bitrate = 0;    // HDR_ERR_MODE_BITRATE
    std::uint64_t unconfirmed = 0;           // headers after lost sync not confirmed by the next frame
    std::uint64_t bad_alloc = 0;             // Layer I frames with allocation 15, concealed
    std::uint64_t bad_scalefactor = 0;       // frames with index 63 (that tolerance off), concealed
    std::uint64_t no_memory = 0;             // (not with the extended decoder)
    std::uint64_t free_format_unbounded = 0;
    std::uint64_t truncated = 0;    // the input ended inside a frame
    std::uint64_t zero_padded = 0;  // final frames without their padding slot
    std::uint64_t frames() const noexcept { return frames_layer1 + frames_layer2; }
    std::uint64_t concealed() const noexcept { return crc_concealed + bad_alloc + bad_scalefactor; }
};

// The host side of decoding a whole stream (see the top of this file).  Not
// copyable; movable (a moved-from StreamDecoder answers feed() and finish()
// with status_no_decoder).  One object per thread.
class StreamDecoder {
public:
    // Bytes that must follow a sync word before its frame is decoded (or the
    // input has ended): the largest frame, the next frame's header that
    // confirms it, and for a first free-format frame the frame after that,
    // so that the result does not depend on how the input was split.
    static constexpr std::size_t window = 10240;
    static_assert(2 * (stream_detail::max_free_format_bytes + 4) + 4 <= window);

    explicit StreamDecoder(const StreamOptions& options)
        : decoder_(options.decoder()), store_(new storage), options_(options) {}
    explicit StreamDecoder(Concealment concealment = Concealment::repeat) : StreamDecoder(StreamOptions{concealment}) {}

    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    StreamDecoder(StreamDecoder&&) noexcept = default;
    StreamDecoder& operator=(StreamDecoder&&) noexcept = default;

    // Adds input; calls on_frame(const StreamFrame&) for every frame (and every
    // rejection) that the input now completes.  A chunk is taken in up to 10 KiB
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
        carry_.synced = false;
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
    void set_free_format_length(std::size_t length, std::int32_t layer, std::int32_t sampling_frequency,
                                std::int32_t id = 1) noexcept {
        carry_.free_length = length;
        carry_.free_id = id;
        carry_.free_layer = layer;
        carry_.free_rate = sampling_frequency;
    }
    // Whether the next byte fed is taken as the start of a frame that follows
    // one handed out (no confirmation by the next header), as a decode of the
    // frames before would have it: for a decoder that starts inside a stream.
    void set_synced(bool synced) noexcept { carry_.synced = synced; }

    const StreamStats& stats() const noexcept { return stats_; }
    const StreamOptions& options() const noexcept { return options_; }
    Concealment concealment() const noexcept { return options_.concealment; }
    void set_concealment(Concealment c) noexcept { options_.concealment = c; }

    // Back to the state right after construction (the heap block is kept).
    // Needs a StreamDecoder that was not moved from.
    void reset() noexcept {
        decoder_.reset();
        stats_ = {};
        base_ = 0;
        pos_ = fill_ = 0;
        have_previous_ = false;
        carry_ = {};
    }

private:
    static constexpr std::size_t capacity = 2 * window;

    struct storage {
        std::array<std::uint8_t, capacity> buf;
        std::array<std::array<std::int16_t, max_frame_samples>, 2> pcm;
    };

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
        f.version = h.id == 0 ? KAVOMAD2X_MPEG2 : KAVOMAD2X_MPEG1;
        if (status > 0 &&
            status & (HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE | HDR_ERR_MODE_BITRATE)) {
            ++stats_.header_faults;
            if (status & HDR_ERR_ID) ++stats_.fault_id;
            if (status & HDR_ERR_LAYER) ++stats_.fault_layer;
            if (status & HDR_ERR_BITRATE) ++stats_.fault_bitrate;
            if (status & HDR_ERR_SAMPLERATE) ++stats_.fault_samplerate;
            if (status & HDR_ERR_MODE_BITRATE) ++stats_.fault_mode_bitrate;
        } else if (status == status_unconfirmed) {
            ++stats_.unconfirmed;
        } else if (status == status_truncated) {
            ++stats_.truncated;
        } else if (status == status_free_format_unbounded) {
            ++stats_.free_format_unbounded;
        }
        carry_.synced = false;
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
        using stream_detail::step_kind;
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
                carry_.synced = false;
                if (drop == 0) return;
                continue;
            }
            if (s != 0) {
                skip(s);
                carry_.synced = false;
                continue;
            }
            if (avail < 4) {
                reject(status_truncated, frame_header{}, avail, on_frame);
                return;
            }
            const stream_detail::frame_step st = stream_detail::next_step(p, avail, at_end, carry_, decoder_.options());
            switch (st.kind) {
                case step_kind::frame: decode_and_emit(st, p, on_frame); break;
                case step_kind::header_fault: reject(st.status, st.header, 1, on_frame); break;
                case step_kind::unconfirmed: reject(status_unconfirmed, st.header, 1, on_frame); break;
                case step_kind::free_format_unbounded:
                    reject(status_free_format_unbounded, st.header, 1, on_frame);
                    break;
                case step_kind::truncated: reject(status_truncated, st.header, st.length, on_frame); return;
            }
        }
    }

    // Decodes the frame of step st at p and hands it out, concealed if it fails.
    template <class OnFrame>
    void decode_and_emit(const stream_detail::frame_step& st, const std::uint8_t* p, OnFrame& on_frame) {
        storage& store = *store_;
        std::int16_t* out = store.pcm[current_].data();
        kavomad2x_result r;
        const std::int32_t status =
            decoder_.decode_frame({p, st.length}, {out, max_frame_samples}, r, st.free_format_bytes);
        if (status != KAVOMAD2X_OK && status != KAVOMAD2X_BAD_CRC && status != KAVOMAD2X_BAD_ALLOCATION &&
            status != KAVOMAD2X_BAD_SCALEFACTOR) {
            // (the step judged the header and the length: not expected)
            reject(status == KAVOMAD2X_NEED_DATA ? status_truncated : HDR_ERR_LAYER, st.header,
                   status == KAVOMAD2X_NEED_DATA ? st.length : 1, on_frame);
            return;
        }
        const frame_header& h = st.header;
        const std::size_t samples =
            static_cast<std::size_t>(frame_samples_per_channel(h)) * static_cast<std::size_t>(channel_count(h));
        StreamFrame f;
        f.status = STATUS_OK;
        f.offset = base_ + pos_;
        f.length = st.length;
        f.header = h;
        f.sample_rate = sample_rate_hz(h);
        f.channels = channel_count(h);
        f.version = r.version;
        f.crc = r.crc;
        f.tolerated = r.tolerated;
        f.free_format = h.bitrate_index == 0;
        f.zero_padded = st.length < static_cast<std::size_t>(r.frame_bytes);
        if (status != KAVOMAD2X_OK) {
            f.concealed = true;
            f.failure = status;
            if (status == KAVOMAD2X_BAD_CRC) ++stats_.crc_concealed;
            else if (status == KAVOMAD2X_BAD_ALLOCATION) ++stats_.bad_alloc;
            else ++stats_.bad_scalefactor;
            if (options_.concealment == Concealment::repeat && have_previous_ && previous_samples_ == samples) {
                f.pcm = {store.pcm[current_ ^ 1].data(), samples};
            } else {
                std::fill(out, out + samples, std::int16_t{0});
                f.pcm = {out, samples};
            }
        } else {
            f.pcm = {out, samples};
            have_previous_ = true;
            previous_samples_ = samples;
            current_ ^= 1;
        }
        if (h.layer == 1) ++stats_.frames_layer1;
        else ++stats_.frames_layer2;
        if (f.free_format) ++stats_.free_format_frames;
        if (f.version == KAVOMAD2X_MPEG2) ++stats_.lsf_frames;
        if (f.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) ++stats_.scalefactor63_frames;
        if (f.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) ++stats_.mode_bitrate_frames;
        if (f.zero_padded) ++stats_.zero_padded;
        stream_detail::advance(carry_, st);
        pos_ += f.length;
        on_frame(static_cast<const StreamFrame&>(f));
    }

    ExtendedDecoder decoder_;
    std::unique_ptr<storage> store_;
    StreamOptions options_;
    StreamStats stats_;
    std::uint64_t base_ = 0;  // stream offset of buf[0]
    std::size_t pos_ = 0;     // next unprocessed byte in buf
    std::size_t fill_ = 0;    // bytes held in buf
    int current_ = 0;         // pcm buffer the next frame decodes into; the other holds the last decoded frame
    bool have_previous_ = false;
    std::size_t previous_samples_ = 0;
    stream_detail::carry carry_;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_STREAM_HPP
