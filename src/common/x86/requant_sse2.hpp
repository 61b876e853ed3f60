// Eight subbands of requantization in SSE2 (see requant_lanes.hpp).
#pragma once

#include <emmintrin.h>

#include "common/requant_plan.hpp"
#include "common/simd.hpp"

namespace kavomad2::x86 {

// Sign-extends the low half of each lane, so that a signed pack after it keeps those 16 bits
// instead of saturating: 40000 becomes -25536, the same bit pattern.
KAVOMAD2_SSE2 inline __m128i low16_of_32(__m128i v) noexcept { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Subbands sb .. sb + 7 of codes (32-bit) with the constants of L.
KAVOMAD2_SSE2 inline __m128i requant8(const std::int32_t* codes, const requant_lanes& L, int sb) noexcept {
    const __m128i q = _mm_packs_epi32(low16_of_32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + sb))),
                                      low16_of_32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + sb + 4))));
    // The constants use aligned loads, unlike the codes, so the arrays of L need 16-byte alignment
    // and sb must be a multiple of eight.
    const __m128i u = _mm_mullo_epi16(q, _mm_load_si128(reinterpret_cast<const __m128i*>(L.mult + sb)));
    const __m128i s = _mm_xor_si128(u, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i v = _mm_add_epi16(
        _mm_add_epi16(_mm_srai_epi16(s, 1), _mm_load_si128(reinterpret_cast<const __m128i*>(L.d_half + sb))),
        _mm_and_si128(s, _mm_load_si128(reinterpret_cast<const __m128i*>(L.d_odd + sb))));
    // Each v is paired with itself, so madd yields v times the sum of two 16-bit factors, which
    // lets a multiplier exceed the signed 16-bit range.
    const __m128i p0 =
        _mm_madd_epi16(_mm_unpacklo_epi16(v, v), _mm_load_si128(reinterpret_cast<const __m128i*>(L.factor + 2 * sb)));
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi16(v, v),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(L.factor + 2 * sb + 8)));
    const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(L.wide + sb));
    const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(L.wide + sb + 4));
    const __m128i r0 = _mm_or_si128(_mm_andnot_si128(w0, _mm_srai_epi32(p0, 14)), _mm_and_si128(w0, _mm_srai_epi32(p0, 21)));
    const __m128i r1 = _mm_or_si128(_mm_andnot_si128(w1, _mm_srai_epi32(p1, 14)), _mm_and_si128(w1, _mm_srai_epi32(p1, 21)));
    // Cutting to 16 bits before the pack makes an oversized result wrap, as in requantize_l1,
    // where the pack alone would clamp it.
    return _mm_packs_epi32(low16_of_32(r0), low16_of_32(r1));
}

}  // namespace kavomad2::x86
