// kavomad2/facts.hpp: the facts of the audio header, written once: bitrates,
// sampling rates, samples and frame lengths of MPEG-1 (id 1, ISO/IEC 11172-3)
// and the lower sampling rates (id 0, ISO/IEC 13818-3), Layer I and II; used
// by the library itself and the helpers of kavomad2/decoder.hpp (constexpr,
// so hosts evaluate them at compile time).  Lengths say in their name whether
// the padding slot is counted.
#ifndef KAVOMAD2_FACTS_HPP
#define KAVOMAD2_FACTS_HPP

#include <cstdint>

namespace kavomad2::facts {

// kbit/s by [id][layer - 1][bitrate_index 0..14]; index 0 (free format) is 0.
inline constexpr std::int32_t bitrates_kbps[2][2][15] = {
    // id 0: ISO/IEC 13818-3, the lower sampling frequencies
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // id 1: ISO/IEC 11172-3, Table 3-B.1 ... bitrate_index
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};
// Hz by [id][sampling_frequency 0..2].
inline constexpr std::int32_t rates_hz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// kbit/s of id 0..1, layer 1..2, bitrate index 0..14; 0 otherwise (free format too).
constexpr std::int32_t bitrate_kbps(std::int32_t id, std::int32_t layer, std::int32_t bitrate_index) noexcept {
    if (id < 0 || id > 1 || layer < 1 || layer > 2 || bitrate_index < 0 || bitrate_index > 14) return 0;
    return bitrates_kbps[id][layer - 1][bitrate_index];
}
// Hz of id 0..1 and sampling_frequency 0..2; 0 otherwise.
constexpr std::int32_t sample_rate_hz(std::int32_t id, std::int32_t sampling_frequency) noexcept {
    if (id < 0 || id > 1 || sampling_frequency < 0 || sampling_frequency > 2) return 0;
    return rates_hz[id][sampling_frequency];
}
// PCM samples per channel of a frame: 384 (Layer I), 1152 (Layer II).
constexpr std::int32_t samples_per_frame(std::int32_t layer) noexcept { return layer == 1 ? 384 : 1152; }
// Bytes of a slot, the unit of frame lengths and of the padding: 4 (Layer I), 1 (Layer II).
constexpr std::int32_t slot_bytes(std::int32_t layer) noexcept { return layer == 1 ? 4 : 1; }

// Frame length in bytes without the padding slot (kbit/s, Hz): 4 x trunc(12
// x bitrate / fs) in Layer I, trunc(144 x bitrate / fs) in Layer II, or 0.
constexpr std::int32_t unpadded_frame_bytes(std::int32_t layer, std::int32_t kbps, std::int32_t rate_hz) noexcept {
    if (rate_hz <= 0 || kbps <= 0) return 0;
    return layer == 1 ? 4 * (12000 * kbps / rate_hz) : 144000 * kbps / rate_hz;
}
// The same with the padding slot counted when padding_bit is set.
constexpr std::int32_t padded_frame_bytes(std::int32_t layer, std::int32_t kbps, std::int32_t rate_hz,
                                          std::int32_t padding_bit) noexcept {
    const std::int32_t n = unpadded_frame_bytes(layer, kbps, rate_hz);
    return n != 0 && padding_bit != 0 ? n + slot_bytes(layer) : n;
}
}  // namespace kavomad2::facts

#endif  // KAVOMAD2_FACTS_HPP
