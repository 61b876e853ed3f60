// Header facts of both versions of the audio header: MPEG-1 (id 1) and the
// lower sampling rates (id 0, ISO/IEC 13818-3: 22.05, 24 and 16 kHz), with
// frame lengths from any bitrate (a free-format frame's is implied by the
// length the host measured).  The contract decoder keeps its own MPEG-1 forms
// in header.hpp; these serve the extended decoder.
#pragma once

#include <array>
#include <cstdint>

namespace kavomad2::bitstream {

namespace detail {
// kbit/s by [id][layer - 1][bitrate_index 0..14]; index 0 (free format) is 0.
inline constexpr std::int32_t kBitratesKbps[2][2][15] = {
    // id 0: ISO/IEC 13818-3, bitrate_index of the lower sampling frequencies
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // id 1: ISO/IEC 11172-3
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};
// Hz by [id][sampling_frequency 0..2].
inline constexpr std::int32_t kRatesHz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
}  // namespace detail

// Bitrate in kbit/s of id 0 or 1, layer 1 or 2 and bitrate index 0..14; 0
// for anything else (free format included).
constexpr std::int32_t bitrate_kbps(std::int32_t id, std::int32_t layer, std::int32_t bitrate_index) noexcept {
    if (id < 0 || id > 1 || layer < 1 || layer > 2 || bitrate_index < 0 || bitrate_index > 14) return 0;
    return detail::kBitratesKbps[id][layer - 1][bitrate_index];
}

// Sampling rate in Hz of id 0 or 1 and sampling_frequency 0..2; 0 otherwise.
constexpr std::int32_t sampling_rate_hz(std::int32_t id, std::int32_t sampling_frequency) noexcept {
    if (id < 0 || id > 1 || sampling_frequency < 0 || sampling_frequency > 2) return 0;
    return detail::kRatesHz[id][sampling_frequency];
}

// PCM samples per channel of a frame: 384 (Layer I), 1152 (Layer II), at
// every rate.
constexpr std::int32_t samples_per_frame(std::int32_t layer) noexcept { return layer == 1 ? 384 : 1152; }

// Bytes of the padding slot: 4 (Layer I) or 1 (Layer II).
constexpr std::int32_t slot_bytes(std::int32_t layer) noexcept { return layer == 1 ? 4 : 1; }

// Frame length in bytes without padding at a bitrate in kbit/s (1..448) and a
// rate in Hz: 4 x trunc(12 x bitrate / fs) for Layer I, trunc(144 x bitrate /
// fs) for Layer II; 0 for a rate of 0.
constexpr std::int32_t frame_bytes(std::int32_t layer, std::int32_t kbps, std::int32_t rate_hz) noexcept {
    if (rate_hz <= 0 || kbps <= 0) return 0;
    return layer == 1 ? 4 * (12000 * kbps / rate_hz) : 144000 * kbps / rate_hz;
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
                if (implied_kbps(2, frame_bytes(2, kbps, fs), fs) != kbps) return false;
            }
        }
    }
    return true;
}
static_assert(lengths_give_bitrates_back());
static_assert(frame_bytes(2, 128, 44100) == 417 && frame_bytes(2, 384, 44100) == 1253 &&
              frame_bytes(1, 32, 44100) == 32);
static_assert(frame_bytes(2, 160, 22050) == 1044 && frame_bytes(2, 8, 16000) == 72 &&
              frame_bytes(1, 256, 24000) == 512);

}  // namespace kavomad2::bitstream
