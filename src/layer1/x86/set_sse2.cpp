// decode_l1_set, SSE2: four lanes per 32-bit vector.  SSE2 has neither a
// gather nor a per-lane shift nor a 32-bit multiply, so:
//  - the 4-byte words of four lanes are loaded one by one into the lanes of
//    a vector;
//  - each word is byte-swapped within its 16-bit halves, which leaves the
//    first two bytes of the code's word, big-endian, as h in the low half of
//    the lane and the next two as l in the high half; the left shift by
//    s = bit & 7 is then (h << s) | (l >> (16 - s)), the low half of h 2^s
//    and the high half of l 2^s, with 2^s in both halves of the lane (made
//    from the bits of a float);
//  - the products v T come from two unsigned 32 x 32 -> 64-bit multiplies
//    (even and odd lanes), whose low 32 bits are the signed product;
//  - of the two shifts, the lane's one is picked: the low 16 bits of
//    P >> 14 are the upper half of P << 2, those of P >> 21 the upper half of
//    P >> 5 (arithmetic), so that one arithmetic shift by 16 leaves each
//    result sign-extended and the saturating pack keeps it.
// The same source serves x86-64 and 32-bit x86 (eight vector registers, no
// 64-bit general registers).  Called only when the processor has SSE2.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <emmintrin.h>

#include <cstring>

#include "layer1/set_lanes.hpp"
#include "layer1/x86/kernels_x86.hpp"

namespace kavomad2::layer1::x86 {
namespace {

KAVOMAD2_SSE2 inline __m128i lanes4(const std::int32_t* p) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// The four bytes at p, as they lie in memory, in the low lane.
KAVOMAD2_SSE2 inline __m128i word_at(const std::uint8_t* p) noexcept {
    std::int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

// Lanes j .. j + 3: the results as P << 2 or P >> 5, whose upper halves are
// the lanes' values.
KAVOMAD2_SSE2 inline __m128i set4(const set_lanes& plan, int j, const std::uint8_t* base,
                                  std::uint32_t first) noexcept {
    const __m128i bit = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first)), lanes4(plan.start + j));
    // the byte positions in general registers (extracting them from the
    // vector would load the shuffle unit, which the rest needs)
    const auto at = [&](int i) { return base + ((first + static_cast<std::uint32_t>(plan.start[j + i])) >> 3); };
    const __m128i w = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word_at(at(0)), word_at(at(1))),
                                         _mm_unpacklo_epi32(word_at(at(2)), word_at(at(3))));
    const __m128i hl = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));  // (h, l) per lane
    // 2^s (1 + 2^16), converted from the float with exponent 16 + s and
    // fraction 2^-16 (exact in a float's 24 bits)
    const __m128i s = _mm_and_si128(bit, _mm_set1_epi32(7));
    const __m128i pp = _mm_cvttps_epi32(
        _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(s, 23), _mm_set1_epi32(((127 + 16) << 23) | (1 << 7)))));
    // low half: h << s; the high half of the multiply-low (l << s) is cleared by the mask
    const __m128i u = _mm_and_si128(_mm_or_si128(_mm_mullo_epi16(hl, pp), _mm_srli_epi32(_mm_mulhi_epu16(hl, pp), 16)),
                                    lanes4(plan.mask + j));
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(u, lanes4(plan.bias + j)), 1);
    const __m128i t = lanes4(plan.factor + j);
    const __m128i even = _mm_mul_epu32(v, t);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(t, 32));
    const __m128i P = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
    const __m128i wide = _mm_cmpeq_epi32(lanes4(plan.shift + j), _mm_set1_epi32(21));
    return _mm_or_si128(_mm_andnot_si128(wide, _mm_slli_epi32(P, 2)), _mm_and_si128(wide, _mm_srai_epi32(P, 5)));
}

}  // namespace

KAVOMAD2_SSE2 void decode_l1_set_sse2(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    const int lanes = plan.lanes == 32 ? 32 : 64;
    for (int j = 0; j < lanes; j += 8) {
        const __m128i r0 = _mm_srai_epi32(set4(plan, j, base, first), 16);
        const __m128i r1 = _mm_srai_epi32(set4(plan, j + 4, base, first), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(r0, r1));
    }
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace kavomad2::layer1::x86

#endif
