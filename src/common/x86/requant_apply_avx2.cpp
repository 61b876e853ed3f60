// The planned requantization, AVX2: sixteen subbands per store.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include "common/x86/requant_apply.hpp"
#include "common/x86/requant_avx2.hpp"

namespace kavomad2::x86 {

// Runs requant16 over the planned sets, with out advancing 64 values per set and 32 per channel. A
// full store may run past the width as long as it ends within zero_to; the lanes it fills there
// come from the plan's constants, which must therefore give 0 for them.
[[gnu::target("avx2")]] void requantize_planned_avx2(const three_parts& sample_codes, const requant_plan& plan,
                                                     sample_sets& subband_samples) noexcept {
    const int width = plan.width < 0 ? 0 : plan.width > 32 ? 32 : plan.width;
    const int limit = plan.zero_to > width ? plan.zero_to : width;  // subbands that may be written
    for (int ch = 0; ch < plan.channels; ++ch) {
        const requant_lanes& L = plan.lanes[ch];
        for (int s = 0; s < plan.sets; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* out = subband_samples + 64 * s + 32 * ch;
            int sb = 0;
            for (; sb < width; sb += 16) {
                const __m256i r = requant16(codes, L, sb);
                if (sb + 16 <= limit) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + sb), r);
                } else {  // up to the width only
                    // With width and zero_to both 20, the pass at sb 16 would end at 32, so only
                    // tmp[0..3] reach out[16..19] and the values behind them stay untouched.
                    alignas(32) std::int16_t tmp[16];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), r);
                    for (int j = 0; sb + j < width; ++j) out[sb + j] = tmp[j];
                    sb = width;
                    break;
                }
            }
            for (; sb < plan.zero_to; ++sb) out[sb] = 0;
        }
    }
}

}  // namespace kavomad2::x86

#endif
