// Layer I requantization, AVX2: as the SSE2 kernel, sixteen subbands per store.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include "common/x86/requant_avx2.hpp"
#include "layer1/x86/kernels_x86.hpp"
#include "layer1/requant_prep.hpp"

namespace kavomad2::layer1::x86 {

[[gnu::target("avx2")]] void requantize_l1_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                                                sample_sets& subband_samples, const decoder_state& state,
                                                const three_parts& scale_index) noexcept {
    kavomad2::x86::requant_lanes L;
    for (int ch = 0; ch < state.channels; ++ch) {
        prepare_l1(L, bit_alloc, scale_index, ch);
        std::int16_t* out = subband_samples + 32 * ch;
        for (int sb = 0; sb < 32; sb += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + sb),
                                kavomad2::x86::requant16(sample_codes[0][ch], L, sb));
        }
    }
}

}  // namespace kavomad2::layer1::x86

#endif
