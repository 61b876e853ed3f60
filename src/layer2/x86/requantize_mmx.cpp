// Layer II requantization, MMX: the scalar arithmetic of requantize.cpp in the
// packed 16-bit form of common/x86/requant_apply.hpp, four subbands per pass;
// the four results of a set are packed into one 64-bit word and stored with
// one write, which is why the loop runs to W, a multiple of four.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include "common/x86/requant_mmx.hpp"
#include "layer2/requantize.hpp"
#include "layer2/x86/kernels_mmx.hpp"
#include "layer2/requant_prep.hpp"

namespace kavomad2::layer2::x86 {

void requantize_l2_mmx(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                       const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                       std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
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
        std::int16_t* out = subband_samples + 32 * ch;
        const __m64 zero = _mm_setzero_si64();
        for (int s = 0; s < 3; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* o = out + 64 * s;
            for (int sb = 0; sb < W; sb += 4) kavomad2::x86::mmx::store(o + sb, kavomad2::x86::requant4(codes, L, sb));
            for (int z = W; z < 20; z += 4) kavomad2::x86::mmx::store(o + z, zero);  // W and 20 are multiples of 4
        }
        _mm_empty();
    }
}

}  // namespace kavomad2::layer2::x86

#endif
