// The planned requantization, SSE2: eight subbands per store.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include "common/x86/requant_apply.hpp"
#include "common/x86/requant_sse2.hpp"

namespace kavomad2::x86 {

// Walks the planned sets in blocks of eight. A block that crosses the width is still stored whole
// if it ends within zero_to, so the plan's lanes between the two must yield 0: the closing loop
// starts only behind the last stored block.
KAVOMAD2_SSE2 void requantize_planned_sse2(const three_parts& sample_codes, const requant_plan& plan,
                             sample_sets& subband_samples) noexcept {
    const int width = plan.width < 0 ? 0 : plan.width > 32 ? 32 : plan.width;
    const int limit = plan.zero_to > width ? plan.zero_to : width;  // subbands that may be written
    for (int ch = 0; ch < plan.channels; ++ch) {
        const requant_lanes& L = plan.lanes[ch];
        for (int s = 0; s < plan.sets; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* out = subband_samples + 64 * s + 32 * ch;
            int sb = 0;
            for (; sb < width; sb += 8) {
                const __m128i r = requant8(codes, L, sb);
                if (sb + 8 <= limit) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + sb), r);
                } else {  // four left
                    // With width and zero_to both 12, the pass at sb 8 would end at 16, so the low
                    // four results go to out[8..11] and sb moves on to 12.
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + sb), r);
                    sb += 4;
                    break;
                }
            }
            for (; sb < plan.zero_to; ++sb) out[sb] = 0;
        }
    }
}

}  // namespace kavomad2::x86

#endif
