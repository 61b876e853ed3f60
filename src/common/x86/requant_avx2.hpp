// Sixteen subbands of requantization in AVX2 (see requant_lanes.hpp).  For
// files whose functions are compiled for AVX2 only.
#pragma once

#include <immintrin.h>

#include "common/requant_plan.hpp"

namespace kavomad2::x86 {

[[gnu::target("avx2")]] inline __m256i low16_of_32_avx2(__m256i v) noexcept {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

[[gnu::target("avx2")]] inline __m256i load2x128(const void* lo, const void* hi) noexcept {
    return _mm256_loadu2_m128i(static_cast<const __m128i*>(hi), static_cast<const __m128i*>(lo));
}

// Subbands sb .. sb + 15 of codes (32-bit) with the constants of L, in order.
[[gnu::target("avx2")]] inline __m256i requant16(const std::int32_t* codes, const requant_lanes& L, int sb) noexcept {
    // packs works per 128-bit lane: 0xD8 puts the four quarters back in order
    const __m256i q = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(low16_of_32_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + sb))),
                           low16_of_32_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + sb + 8)))),
        0xD8);
    const __m256i u = _mm256_mullo_epi16(q, _mm256_load_si256(reinterpret_cast<const __m256i*>(L.mult + sb)));
    const __m256i s = _mm256_xor_si256(u, _mm256_set1_epi16(static_cast<short>(0x8000)));
    const __m256i v = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_srai_epi16(s, 1), _mm256_load_si256(reinterpret_cast<const __m256i*>(L.d_half + sb))),
        _mm256_and_si256(s, _mm256_load_si256(reinterpret_cast<const __m256i*>(L.d_odd + sb))));
    // per lane, unpacklo holds subbands (0..3 | 8..11), unpackhi (4..7 | 12..15)
    const std::int16_t* f = L.factor + 2 * sb;
    const __m256i p0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(v, v), load2x128(f, f + 16));
    const __m256i p1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(v, v), load2x128(f + 8, f + 24));
    const std::int32_t* w = L.wide + sb;
    const __m256i r0 = _mm256_blendv_epi8(_mm256_srai_epi32(p0, 14), _mm256_srai_epi32(p0, 21), load2x128(w, w + 8));
    const __m256i r1 = _mm256_blendv_epi8(_mm256_srai_epi32(p1, 14), _mm256_srai_epi32(p1, 21), load2x128(w + 4, w + 12));
    return _mm256_packs_epi32(low16_of_32_avx2(r0), low16_of_32_avx2(r1));
}

}  // namespace kavomad2::x86
