// Layer II requantization, AVX2: as the SSE2 kernel, sixteen subbands per store.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include "common/x86/requant_avx2.hpp"
#include "layer2/requantize.hpp"
#include "layer2/x86/kernels_x86.hpp"
#include "layer2/requant_prep.hpp"

namespace kavomad2::layer2::x86 {

[[gnu::target("avx2")]] void requantize_l2_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                                                sample_sets& subband_samples,
                                                const std::uint32_t (&requant_desc)[32][16],
                                                const channel_rows& scale_slice, std::int32_t channel_count,
                                                std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                                                const std::array<scale_row, 17>& scale_table) noexcept {
    const int W = (sblimit + 3) & ~3;
    if (channel_count < 1 || channel_count > 2 || W < 4 || W > 32) {
        requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count, sblimit,
                      d_table, scale_table);
        return;
    }
    kavomad2::x86::requant_lanes L;
    for (int ch = 0; ch < channel_count; ++ch) {
        if (!prepare_l2(L, bit_alloc, requant_desc, scale_slice, ch, W, d_table, scale_table)) {
            requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count,
                          sblimit, d_table, scale_table);
            return;
        }
        // lanes from W up to the next multiple of 16 give 0 (and are stored only below 20)
        const int Wv = (W + 15) & ~15;
        for (int j = W; j < Wv; ++j) L.clear(j);
        std::int16_t* out = subband_samples + 32 * ch;
        for (int s = 0; s < 3; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* o = out + 64 * s;
            if (Wv == 32) {
                const __m256i r0 = kavomad2::x86::requant16(codes, L, 0);
                const __m256i r1 = kavomad2::x86::requant16(codes, L, 16);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), r0);
                if (W == 32) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), r1);
                } else {  // W = 20, 24 or 28: subbands W .. 31 are not written
                    alignas(32) std::int16_t tmp[16];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), r1);
                    for (int j = 16; j < W; ++j) o[j] = tmp[j - 16];
                }
            } else {  // W <= 16: subbands 0..15 computed or zero, 16..19 zero
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), kavomad2::x86::requant16(codes, L, 0));
                o[16] = o[17] = o[18] = o[19] = 0;
            }
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
