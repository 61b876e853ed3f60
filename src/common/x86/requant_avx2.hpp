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

// Subbands sb .. sb + 15 of codes (32-bit, each 0..65535) with the constants
// of L, in order.  _mm256_packus_epi32 takes the codes to 16 bits exactly and
// leaves them in the order 0..3, 8..11 | 4..7, 12..15, which the *_x constants
// follow; the pairs (v, v) then come out of unpacklo / unpackhi as subbands
// 0..7 and 8..15, meeting factor and shift in their natural order, and only
// the final pack needs a permutation.
[[gnu::target("avx2")]] inline __m256i requant16(const std::int32_t* codes, const requant_lanes& L, int sb) noexcept {
    const __m256i q = _mm256_packus_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + sb)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + sb + 8)));
    const __m256i u = _mm256_mullo_epi16(q, _mm256_load_si256(reinterpret_cast<const __m256i*>(L.mult_x + sb)));
    const __m256i s = _mm256_xor_si256(u, _mm256_set1_epi16(static_cast<short>(0x8000)));
    const __m256i v = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_srai_epi16(s, 1), _mm256_load_si256(reinterpret_cast<const __m256i*>(L.d_half_x + sb))),
        _mm256_and_si256(s, _mm256_load_si256(reinterpret_cast<const __m256i*>(L.d_odd_x + sb))));
    const __m256i* f = reinterpret_cast<const __m256i*>(L.factor + 2 * sb);
    const __m256i* n = reinterpret_cast<const __m256i*>(L.shift + sb);
    const __m256i p0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(v, v), _mm256_load_si256(f));      // subbands 0..7
    const __m256i p1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(v, v), _mm256_load_si256(f + 1));  // 8..15
    const __m256i r0 = _mm256_srav_epi32(p0, _mm256_load_si256(n));
    const __m256i r1 = _mm256_srav_epi32(p1, _mm256_load_si256(n + 1));
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low16_of_32_avx2(r0), low16_of_32_avx2(r1)), 0xD8);
}

}  // namespace kavomad2::x86
