/*
 * Scales the already degrouped codes of one granule into 16-bit subband samples, channel by
 * channel. Allocation selects the class and its shift, the scale factor selects the multiplier,
 * and the three sets lie 64 elements apart in the output.
 */
#include "layer2/requantize.hpp"

namespace kavomad2::layer2 {

void requantize_l2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                   const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                   std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                   const std::array<scale_row, 17>& scale_table) noexcept {
    // Nothing here limits the range: the caller must keep sblimit within 0 to 32 and channel_count
    // within 2.
    const int W = (sblimit + 3) & ~3;
    for (int ch = 0; ch < channel_count; ++ch) {
        std::int16_t* out = subband_samples + 32 * ch;
        for (int sb = 0; sb < W; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            if (a == 0) {
                out[sb] = out[64 + sb] = out[128 + sb] = 0;
                continue;
            }
            const std::uint32_t d = requant_desc[sb][a & 15];
            // The modulo and the masks keep the table indices in range whatever the descriptor
            // holds.
            const std::uint32_t k = (d & 0xFFFFu) % 17u;
            const std::uint32_t n = (d >> 16) & 31u;  // 16..30 for every class
            const std::int32_t i = scale_slice[ch][sb] & 63;
            const std::int32_t T = scale_table[k][static_cast<std::size_t>(i)];
            const std::int32_t Dk = d_table[k];
            const int shift = i < kL2SplitIndex ? 14 : 21;
            for (int s = 0; s < 3; ++s) {
                const auto q = static_cast<std::uint32_t>(sample_codes[s][ch][sb]);
                // For a 7-level class n is 29, so code 5 becomes 40960; bits shifted past the top
                // of the word are dropped.
                const std::int32_t u = static_cast<std::int32_t>((q << n) >> 16);  // level index left-justified
                const std::int32_t v = (u - 32768 + Dk) >> 1;                      // s''' + D, units of 2^-14
                const std::int32_t P = v * T;                                      // |v| < 2^15, T <= 58254
                out[64 * s + sb] = static_cast<std::int16_t>(P >> shift);          // wraps, no saturation
            }
        }
        for (int sb = W; sb < 20; ++sb) out[sb] = out[64 + sb] = out[128 + sb] = 0;
    }
}

}  // namespace kavomad2::layer2
