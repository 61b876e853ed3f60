// The precise Layer II granule kernel with AVX2: a block of sixteen lanes at
// a time, each lane the scalar kernel's operations (precise/synth.cpp).
#include <immintrin.h>

#include <cstdint>

#include "plan/granule_plan.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

KAVOMAD2_PRECISE_AVX2 inline __m256i load16(const std::int16_t* row) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
}

}  // namespace

KAVOMAD2_PRECISE_AVX2 void requantize_granule_avx2(const bitstream::granule_codes& codes,
                                                   const layer2::granule_plan& plan, const float* factors,
                                                   float* sets) noexcept {
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    const __m256i bias = _mm256_set1_epi32(1 - 32768);
    // a half's lanes back in subband order: subband k sits in lane 0, 4, 1, 5, 2, 6, 3, 7
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int b = 0; b < blocks; ++b) {
        const layer2::granule_block& B = plan.blocks[b];
        __m256i c[3];
        for (int s = 0; s < 3; ++s) c[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes[s] + 16 * b));
        // degrouping (the identity where the lane's row is zero)
        const __m256i n = load16(B.n);
        const __m256i q = _mm256_mulhi_epi16(c[0], load16(B.recip_n2));
        const __m256i s2 = _mm256_sub_epi16(q, _mm256_andnot_si256(_mm256_cmpgt_epi16(n, q), n));  // q - n where q >= n
        const __m256i r = _mm256_sub_epi16(c[0], _mm256_mullo_epi16(q, load16(B.n2)));
        const __m256i t = _mm256_mulhi_epi16(r, load16(B.recip_n));
        c[0] = _mm256_sub_epi16(r, _mm256_mullo_epi16(t, n));
        c[1] = _mm256_or_si256(c[1], t);
        c[2] = _mm256_or_si256(c[2], s2);
        const __m256i mult = load16(B.mult);
        const __m256i d = load16(B.d_minus1);
        for (int h = 0; h < 2; ++h) {
            // t = u - 32768 + D per lane, then t x factor
            const __m128i d_half = h == 0 ? _mm256_castsi256_si128(d) : _mm256_extracti128_si256(d, 1);
            const __m256i offset = _mm256_add_epi32(_mm256_cvtepu16_epi32(d_half), bias);
            const __m256 f = _mm256_loadu_ps(factors + 16 * b + 8 * h);
            float* out = sets + (B.dest[h] & 56);
            for (int s = 0; s < 3; ++s) {
                const __m256i u = _mm256_mullo_epi16(c[s], mult);
                const __m128i u_half = h == 0 ? _mm256_castsi256_si128(u) : _mm256_extracti128_si256(u, 1);
                const __m256i tv = _mm256_add_epi32(_mm256_cvtepu16_epi32(u_half), offset);
                const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(tv), f);
                _mm256_storeu_ps(out + 64 * s, _mm256_permutevar8x32_ps(x, order));
            }
        }
    }
}

}  // namespace kavomad2::precise::x86
