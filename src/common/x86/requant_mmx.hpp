// Four subbands of requantization in MMX (the arithmetic of common/x86/requant_apply.hpp).
#pragma once

#include "common/x86/mmx.hpp"
#include "common/requant_plan.hpp"

namespace kavomad2::x86 {

// Subbands sb .. sb + 3 of codes (32-bit) with the constants of L.
inline __m64 requant4(const std::int32_t* codes, const requant_lanes& L, int sb) noexcept {
    using namespace mmx;
    const __m64 q = narrow4(codes + sb);
    const __m64 u = _mm_mullo_pi16(q, load(L.mult + sb));
    const __m64 s = _mm_xor_si64(u, _mm_set1_pi16(static_cast<short>(0x8000)));
    // Halves s plus an offset without needing a 17th bit: both parts are halved first, then the
    // carry of their low bits is added back. With s 5, d_half 3 and d_odd 1 this gives 2 + 3 + 1 =
    // 6, which is (5 + 7) >> 1.
    const __m64 v = _mm_add_pi16(_mm_add_pi16(_mm_srai_pi16(s, 1), load(L.d_half + sb)),
                                 _mm_and_si64(s, load(L.d_odd + sb)));
    const __m64 p0 = _mm_madd_pi16(_mm_unpacklo_pi16(v, v), load(L.factor + 2 * sb));
    const __m64 p1 = _mm_madd_pi16(_mm_unpackhi_pi16(v, v), load(L.factor + 2 * sb + 4));
    const __m64 w0 = load(L.wide + sb);
    const __m64 w1 = load(L.wide + sb + 2);
    // An MMX shift applies one count to the whole register, so both shifts are computed and the
    // wide mask picks 21 or 14 for each lane.
    const __m64 r0 = _mm_or_si64(_mm_andnot_si64(w0, _mm_srai_pi32(p0, 14)), _mm_and_si64(w0, _mm_srai_pi32(p0, 21)));
    const __m64 r1 = _mm_or_si64(_mm_andnot_si64(w1, _mm_srai_pi32(p1, 14)), _mm_and_si64(w1, _mm_srai_pi32(p1, 21)));
    return _mm_packs_pi32(low16_of_32(r0), low16_of_32(r1));
}

}  // namespace kavomad2::x86
