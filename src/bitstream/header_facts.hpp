// Header facts of both versions of the audio header: MPEG-1 (id 1) and the
// lower sampling rates (id 0, ISO/IEC 13818-3: 22.05, 24 and 16 kHz), with
// frame lengths from any bitrate (a free-format frame's is implied by the
// length the host measured).  The contract decoder keeps its own MPEG-1 forms
// in header.hpp; these serve the extended decoder.
#pragma once

#include <cstdint>

#include "kavomad2/facts.hpp"

namespace kavomad2::bitstream {

// The tables themselves live in kavomad2/facts.hpp (public, constexpr: the
// C++ helpers of decoder.hpp use them too); these are their names here.
using facts::bitrate_kbps;
using facts::samples_per_frame;
using facts::slot_bytes;
using facts::unpadded_frame_bytes;

// Sampling rate in Hz of id 0 or 1 and sampling_frequency 0..2; 0 otherwise.
constexpr std::int32_t sampling_rate_hz(std::int32_t id, std::int32_t sampling_frequency) noexcept {
    return facts::sample_rate_hz(id, sampling_frequency);
}

// The bitrate in bit/s that a frame length (without padding, in bytes)
// implies: length x 8 x fs / samples per frame, truncated.
constexpr std::int64_t implied_bitrate(std::int32_t layer, std::int32_t bytes, std::int32_t rate_hz) noexcept {
    return static_cast<std::int64_t>(bytes) * 8 * rate_hz / samples_per_frame(layer);
}

// The same to the nearest kbit/s.  For Layer II the length of a bitrate
// index gives that index's bitrate back (the truncation costs under one byte,
// under 0.34 kbit/s); the Layer I slot of 4 bytes can cost more.
constexpr std::int32_t implied_kbps(std::int32_t layer, std::int32_t bytes, std::int32_t rate_hz) noexcept {
    return static_cast<std::int32_t>((implied_bitrate(layer, bytes, rate_hz) + 500) / 1000);
}

// A Layer II frame of every id, bitrate and rate has the length that gives
// its bitrate back.
constexpr bool lengths_give_bitrates_back() {
    for (std::int32_t id = 0; id < 2; ++id) {
        for (std::int32_t i = 1; i < 15; ++i) {
            for (std::int32_t f = 0; f < 3; ++f) {
                const std::int32_t kbps = bitrate_kbps(id, 2, i), fs = sampling_rate_hz(id, f);
                if (implied_kbps(2, unpadded_frame_bytes(2, kbps, fs), fs) != kbps) return false;
            }
        }
    }
    return true;
}
static_assert(lengths_give_bitrates_back());

// The length without padding rounded to the nearest slot instead of
// truncated (slot x round(factor x bitrate / fs)): what the contract decoder
// asks to hold before it decodes a frame.
constexpr std::int32_t rounded_frame_bytes(std::int32_t layer, std::int32_t kbps, std::int32_t rate_hz) noexcept {
    if (rate_hz <= 0 || kbps <= 0) return 0;
    const std::int64_t num = std::int64_t{layer == 1 ? 12 : 144} * kbps * 1000;
    return facts::slot_bytes(layer) * static_cast<std::int32_t>((2 * num + rate_hz) / (2 * std::int64_t{rate_hz}));
}
// Whether every frame of this bitrate and rate has the same length (no
// padding slot is ever needed): factor x bitrate / fs has no remainder.
constexpr bool constant_frame_length(std::int32_t layer, std::int32_t kbps, std::int32_t rate_hz) noexcept {
    return rate_hz > 0 && kbps > 0 && (std::int64_t{layer == 1 ? 12 : 144} * kbps * 1000) % rate_hz == 0;
}

static_assert(facts::unpadded_frame_bytes(2, 128, 44100) == 417 && facts::unpadded_frame_bytes(2, 384, 44100) == 1253 &&
              facts::unpadded_frame_bytes(1, 32, 44100) == 32 && facts::padded_frame_bytes(2, 128, 44100, 1) == 418);
static_assert(facts::unpadded_frame_bytes(2, 160, 22050) == 1044 && facts::unpadded_frame_bytes(2, 8, 16000) == 72 &&
              facts::unpadded_frame_bytes(1, 256, 24000) == 512 && rounded_frame_bytes(2, 128, 44100) == 418);


}  // namespace kavomad2::bitstream
