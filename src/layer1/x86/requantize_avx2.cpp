// Layer I requantization, AVX2, in 32-bit lanes: eight subbands at a time, the
// factor gathered from l1_requant_table, then the scalar steps of layer1.cpp
// in the form u = low 16 bits of q 2^(15 - a) (the code's a + 1 bits,
// left-justified), v = (u - 32768 + 2^(15 - a)) >> 1, P = v T, P >> 14 or 21,
// low 16 bits.  An unallocated subband gathers T = 0 and so gives 0.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "layer1/x86/kernels_x86.hpp"
#include "layer2/requant_tables.hpp"

namespace kavomad2::layer1::x86 {

KAVOMAD2_AVX2 void requantize_l1_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                                      sample_sets& subband_samples, const decoder_state& state,
                                      const three_parts& scale_index) noexcept {
    const auto* table = reinterpret_cast<const int*>(layer2::l1_requant_table[0].data());
    const __m256i zero = _mm256_setzero_si256();
    for (int ch = 0; ch < state.channels && ch < 2; ++ch) {
        std::int16_t* out = subband_samples + 32 * ch;
        for (int j = 0; j < 32; j += 8) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bit_alloc[ch][j]));
            const __m256i live = _mm256_xor_si256(_mm256_cmpeq_epi32(a, zero), _mm256_set1_epi32(-1));
            const __m256i i = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&scale_index[0][ch][j])), _mm256_set1_epi32(63));
            const __m256i t =
                _mm256_mask_i32gather_epi32(zero, table, _mm256_add_epi32(_mm256_slli_epi32(a, 6), i), live, 4);
            const __m256i d = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_sub_epi32(_mm256_set1_epi32(15), a));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&sample_codes[0][ch][j]));
            const __m256i u = _mm256_and_si256(_mm256_mullo_epi32(q, d), _mm256_set1_epi32(0xFFFF));
            const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(u, _mm256_set1_epi32(32768)), d), 1);
            const __m256i shift = _mm256_add_epi32(
                _mm256_set1_epi32(14), _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(layer2::kL1SplitIndex - 1)),
                                                        _mm256_set1_epi32(7)));
            const __m256i r = _mm256_srav_epi32(_mm256_mullo_epi32(v, t), shift);
            const __m256i w = _mm256_srai_epi32(_mm256_slli_epi32(r, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                             _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
        }
    }
}

}  // namespace kavomad2::layer1::x86

#endif
