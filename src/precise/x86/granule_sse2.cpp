// The precise Layer II granule kernel with SSE2: a half of eight lanes at a
// time, each lane the scalar kernel's operations (precise/synth.cpp).
#include <immintrin.h>

#include <cstdint>

#include "plan/granule_plan.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

KAVOMAD2_PRECISE_SSE2 inline __m128i load8(const std::int16_t* row) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
}

}  // namespace

KAVOMAD2_PRECISE_SSE2 void requantize_granule_sse2(const bitstream::granule_codes& codes,
                                                   const layer2::granule_plan& plan, const float* factors,
                                                   float* sets) noexcept {
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(1 - 32768);
    for (int b = 0; b < blocks; ++b) {
        const layer2::granule_block& B = plan.blocks[b];
        for (int h = 0; h < 2; ++h) {
            const int lane = 16 * b + 8 * h;
            __m128i c[3];
            for (int s = 0; s < 3; ++s) c[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes[s] + lane));
            // degrouping (the identity where the lane's row is zero)
            const __m128i n = load8(B.n + 8 * h);
            const __m128i q = _mm_mulhi_epi16(c[0], load8(B.recip_n2 + 8 * h));
            const __m128i s2 = _mm_sub_epi16(q, _mm_andnot_si128(_mm_cmpgt_epi16(n, q), n));  // q - n where q >= n
            const __m128i r = _mm_sub_epi16(c[0], _mm_mullo_epi16(q, load8(B.n2 + 8 * h)));
            const __m128i t = _mm_mulhi_epi16(r, load8(B.recip_n + 8 * h));
            c[0] = _mm_sub_epi16(r, _mm_mullo_epi16(t, n));
            c[1] = _mm_or_si128(c[1], t);
            c[2] = _mm_or_si128(c[2], s2);
            // t = u - 32768 + D per lane, then t x factor
            const __m128i mult = load8(B.mult + 8 * h);
            const __m128i d = load8(B.d_minus1 + 8 * h);
            const __m128i d_lo = _mm_add_epi32(_mm_unpacklo_epi16(d, zero), bias);  // lanes 0..3
            const __m128i d_hi = _mm_add_epi32(_mm_unpackhi_epi16(d, zero), bias);  // lanes 4..7
            const __m128 f_lo = _mm_loadu_ps(factors + lane);
            const __m128 f_hi = _mm_loadu_ps(factors + lane + 4);
            float* out = sets + (B.dest[h] & 56);
            for (int s = 0; s < 3; ++s) {
                const __m128i u = _mm_mullo_epi16(c[s], mult);
                const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_unpacklo_epi16(u, zero), d_lo)), f_lo);
                const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_unpackhi_epi16(u, zero), d_hi)), f_hi);
                // lanes 0..3 hold subbands 0, 2, 4, 6 of the half, lanes 4..7 subbands 1, 3, 5, 7
                _mm_storeu_ps(out + 64 * s, _mm_unpacklo_ps(lo, hi));
                _mm_storeu_ps(out + 64 * s + 4, _mm_unpackhi_ps(lo, hi));
            }
        }
    }
}

}  // namespace kavomad2::precise::x86
