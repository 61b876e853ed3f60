// Layer II requantization, SSE2: the scalar arithmetic of requantize.cpp in
// packed 16-bit form (common/x86/requant_lanes.hpp), eight subbands per store.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include "common/x86/requant_sse2.hpp"
#include "layer2/requantize.hpp"
#include "layer2/x86/kernels_x86.hpp"
#include "layer2/requant_prep.hpp"

namespace kavomad2::layer2::x86 {

// Turns the sample codes of one or two channels into 16-bit subband samples, for three sets per
// channel. For each channel, prepare_l2 first fills L with the per-subband constants, which all
// three sets then share, so it must run before requant8. Input outside the packed form's limits
// goes to the scalar requantize_l2 instead.
KAVOMAD2_SSE2 void requantize_l2_sse2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                        std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                        const std::array<scale_row, 17>& scale_table) noexcept {
    // Rounds up to a multiple of four: sblimit 9 gives 12, so one store of eight and one of four;
    // sblimit 0 gives 0 and takes the scalar path.
    const int W = (sblimit + 3) & ~3;
    if (channel_count < 1 || channel_count > 2 || W < 4 || W > 32) {
        requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count, sblimit,
                      d_table, scale_table);
        return;
    }
    kavomad2::x86::requant_lanes L;
    for (int ch = 0; ch < channel_count; ++ch) {
        // A refusal on channel 1 comes after channel 0 was stored, so the scalar kernel gets the
        // whole call again, not just the remaining channel.
        if (!prepare_l2(L, bit_alloc, requant_desc, scale_slice, ch, W, d_table, scale_table)) {
            requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count,
                          sblimit, d_table, scale_table);
            return;
        }
        std::int16_t* out = subband_samples + 32 * ch;
        for (int s = 0; s < 3; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* o = out + 64 * s;
            int sb = 0;
            for (; sb + 8 <= W; sb += 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + sb), kavomad2::x86::requant8(codes, L, sb));
            }
            if (sb < W) {  // four left (W = 12 or 28): the lanes above W are computed from unused constants
                for (int j = W; j < sb + 8; ++j) L.clear(j);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + sb), kavomad2::x86::requant8(codes, L, sb));
            }
            // With W = 12 this zeroes samples 12 to 19; from W = 20 up it does nothing.
            for (int z = W; z < 20; ++z) o[z] = 0;
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
