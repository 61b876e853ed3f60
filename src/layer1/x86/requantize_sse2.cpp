// Layer I requantization, SSE2: the scalar arithmetic of requantize_l1 in the
// packed 16-bit form of common/x86/requant_lanes.hpp (a Layer I code of a + 1
// bits is a level index of width w = a + 1 with D = 2^(15 - a)).
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include "common/x86/requant_sse2.hpp"
#include "layer1/x86/kernels_x86.hpp"
#include "layer1/requant_prep.hpp"

namespace kavomad2::layer1::x86 {

KAVOMAD2_SSE2 void requantize_l1_sse2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const decoder_state& state, const three_parts& scale_index) noexcept {
    kavomad2::x86::requant_lanes L;
    for (int ch = 0; ch < state.channels; ++ch) {
        prepare_l1(L, bit_alloc, scale_index, ch);
        std::int16_t* out = subband_samples + 32 * ch;
        for (int sb = 0; sb < 32; sb += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + sb), kavomad2::x86::requant8(sample_codes[0][ch], L, sb));
        }
    }
}

}  // namespace kavomad2::layer1::x86

#endif
