// The frame walk: what the stream decoder does at a sync word, as a pure
// function of the bytes there and what it carries from the frames before.
// The stream decoder (stream_decoder.cpp) and the header walk of the seek
// index (seek_decoder.cpp) take the same steps, so that positions counted by
// headers are the frames a decode hands out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavomad2/facts.hpp"
#include "kavomad2x.h"

namespace kavomad2::stream {

// The header fields the walk looks at, from 4 bytes that begin with a sync word.
struct header_bits {
    std::uint32_t word;
    constexpr std::int32_t id() const noexcept { return static_cast<std::int32_t>((word >> 19) & 1); }
    constexpr std::int32_t layer() const noexcept { return 4 - static_cast<std::int32_t>((word >> 17) & 3); }
    constexpr std::int32_t bitrate_index() const noexcept { return static_cast<std::int32_t>((word >> 12) & 15); }
    constexpr std::int32_t sampling_frequency() const noexcept { return static_cast<std::int32_t>((word >> 10) & 3); }
    constexpr std::int32_t padding_bit() const noexcept { return static_cast<std::int32_t>((word >> 9) & 1); }
    constexpr std::int32_t mode() const noexcept { return static_cast<std::int32_t>((word >> 6) & 3); }
    constexpr std::int32_t channels() const noexcept { return mode() == 3 ? 1 : 2; }
    constexpr std::int32_t samples() const noexcept { return facts::samples_per_frame(layer()); }
    constexpr std::int32_t rate_hz() const noexcept { return facts::sample_rate_hz(id(), sampling_frequency()); }
    constexpr std::int32_t kbps() const noexcept { return facts::bitrate_kbps(id(), layer(), bitrate_index()); }
    // Bytes of the padding slot this frame carries (0 without the padding bit).
    constexpr std::size_t padding() const noexcept {
        return padding_bit() ? static_cast<std::size_t>(facts::slot_bytes(layer())) : 0;
    }
};

inline constexpr bool is_sync(const std::uint8_t* p) noexcept { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }
inline constexpr header_bits read_bits(const std::uint8_t* p) noexcept {
    return {(std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
            std::uint32_t{p[3]}};
}

// Largest free-format frame the extended decoder holds, without padding,
// and the shortest it takes.
inline constexpr std::size_t max_free_format_bytes = KAVOMAD2X_MAX_FREE_FORMAT_BYTES;
inline constexpr std::size_t min_free_format_bytes = 6;

// Bytes that must follow a sync word before its frame is decoded (or the
// input has ended): the largest frame, the next frame's header that confirms
// it, and for a first free-format frame the frame after that, so that the
// result does not depend on how the input was split.
inline constexpr std::size_t window = KAVOMAD2X_STREAM_WINDOW;
static_assert(2 * (max_free_format_bytes + 4) + 4 <= window);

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
    header_fault,           // faults: the KAVOMAD2X_HDR_* bits (never 0)
    unconfirmed,            // not confirmed by the next header
    free_format_unbounded,  // free format without a frame end in reach (or that tolerance off)
    truncated,              // the input ends inside the frame
};

struct frame_step {
    step_kind kind = step_kind::header_fault;
    std::uint32_t faults = 0;
    std::size_t length = 0;              // frame: with padding, at most the input's rest; truncated: the rest
    std::int32_t free_format_bytes = 0;  // frame, free format: its length without padding
    header_bits header{0};
};

// How the walk judges headers: the decoder's options (the tolerances), the
// free-format length set per step.
struct walk_options {
    kavomad2x_options decoder;
};

// Whether the 4 bytes at q start a header that continues the stream of h:
// same version, layer and sampling frequency, free format again or not again,
// a usable bitrate index.  (The mode and the bitrate may change.)
inline constexpr bool continues(header_bits h, const std::uint8_t* q) noexcept {
    if (!is_sync(q)) return false;
    const header_bits n = read_bits(q);
    return n.id() == h.id() && n.layer() == h.layer() && n.sampling_frequency() == h.sampling_frequency() &&
           (n.bitrate_index() == 0) == (h.bitrate_index() == 0) && n.bitrate_index() != 15;
}

// The step at p, where a sync word stands with at least 4 bytes (avail in
// all); at_end says that p[0 .. avail) is the rest of the stream.  Reads
// p[0 .. avail) only.
frame_step next_step(const std::uint8_t* p, std::size_t avail, bool at_end, const carry& c,
                     const walk_options& options) noexcept;

// The carry after a step: the sync and free-format length a frame leaves.
inline void advance(carry& c, const frame_step& st) noexcept {
    if (st.kind != step_kind::frame) {
        c.synced = false;
        return;
    }
    c.synced = true;
    if (st.free_format_bytes != 0) {
        c.free_length = static_cast<std::size_t>(st.free_format_bytes);
        c.free_id = st.header.id();
        c.free_layer = st.header.layer();
        c.free_rate = st.header.sampling_frequency();
    }
}

}  // namespace kavomad2::stream
