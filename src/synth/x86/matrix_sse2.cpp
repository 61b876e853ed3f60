// Matrixing, SSE2: the scalar kernel's symmetric decomposition (synth/matrix.cpp)
// with packed 16-bit multiply-add, as sums of outer products (see
// synth/x86/matrix_avx2.cpp, whose two-channel kernel this is on one 128-bit
// half).
//
// The mirrored subband x[31 - k] comes from reversing the upper half of the
// set; the odd-b differences use the saturating 16-bit subtract (that is
// sat16 of the exact difference), the four-term combinations the wrapping
// 16-bit add and subtract (wrap16).  Four pairs of combined inputs, their
// 32-bit lanes rotated step by step, are multiplied-added against the
// coefficient pairs of four rows, so every lane sums one row (all 32-bit adds wrap, as the
// scalar sums do); the rounded rows (S + 32768) >> 16 are the upper halves of
// S + 32768, and masks, shifts and 32-bit unpacks put them in output order.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <emmintrin.h>

#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

inline __m128i load8(const std::int16_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(std::int16_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight 16-bit lanes in reverse order.
inline __m128i reverse8(__m128i v) noexcept {
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

// Step q of the rotation of the four 32-bit lanes: lane i takes lane
// (i + q) mod 4 (matrix_lane_pair).
inline __m128i rotated(__m128i v, int q) noexcept {
    switch (q & 3) {
        case 0: return v;
        case 1: return _mm_shuffle_epi32(v, 0x39);
        case 2: return _mm_shuffle_epi32(v, 0x4E);
        default: return _mm_shuffle_epi32(v, 0x93);
    }
}

// Hides where the table is, so that its loads stay memory operands of the
// multiply-adds instead of constants the compiler materialises one by one.
inline const std::int16_t* opaque(const std::int16_t* p) noexcept {
    asm("" : "+r"(p));
    return p;
}

// The low 128 bits of coefficient vector v of the two-channel table: the
// coefficient pairs of four rows.
inline __m128i coefficients(const std::int16_t* t, int v) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16 * v));
}

}  // namespace

void matrix_set_sse2(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m128i x0 = load8(samples);
    const __m128i x1 = load8(samples + 8);
    __m128i x2 = _mm_setzero_si128();
    __m128i x3 = _mm_setzero_si128();
    if (n == 32) {
        x2 = load8(samples + 16);
        x3 = load8(samples + 24);
    } else if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m128i limit = _mm_set1_epi16(n);
        x2 = _mm_and_si128(load8(samples + 16), _mm_cmplt_epi16(_mm_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23), limit));
        x3 = _mm_and_si128(load8(samples + 24), _mm_cmplt_epi16(_mm_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31), limit));
    }
    const __m128i m3 = reverse8(x3);  // x[31 - k], k = 0..7
    const __m128i m2 = reverse8(x2);  // x[31 - k], k = 8..15
    const __m128i d0 = _mm_subs_epi16(x0, m3);  // sat16(x[k] - x[31 - k])
    const __m128i d1 = _mm_subs_epi16(x1, m2);
    const __m128i e0 = _mm_add_epi16(x0, m3);   // x[k] + x[31 - k], wrapped
    const __m128i e1r = reverse8(_mm_add_epi16(x1, m2));  // x[15 - k] + x[16 + k], k = 0..7
    const __m128i ym = _mm_sub_epi16(e0, e1r);  // rows with b = 2 (mod 4)
    const __m128i yp = _mm_add_epi16(e0, e1r);  // rows with b = 0 (mod 4)

    // Sums of outer products: four pairs of combined inputs, rotated step by
    // step, multiplied-added against the coefficient pairs of four rows (the
    // low halves of the two-channel AVX2 table: lane s the row of j = 4 h + s
    // of accumulator h).
    const std::int16_t* t = opaque(matrix_pair_lanes.data());
    __m128i k[4];  // kind 0 (j 0..3, j 4..7), kind 2 (j 0..3, j 4..7)
    for (int q = 0; q < 8; ++q) {
        const __m128i v = rotated(q < 4 ? d0 : d1, q);
        for (int i = 0; i < 4; ++i) {
            const __m128i m = _mm_madd_epi16(v, coefficients(t, 4 * q + i));
            k[i] = q == 0 ? m : _mm_add_epi32(k[i], m);
        }
    }
    __m128i o[4];  // kind 1 (j 0..3, j 4..7), kind 3 (j 0..3, j 4..7)
    for (int q = 0; q < 4; ++q) {
        const __m128i v1 = rotated(ym, q);
        const __m128i v3 = rotated(yp, q);
        for (int i = 0; i < 4; ++i) {
            const __m128i m = _mm_madd_epi16(i < 2 ? v1 : v3, coefficients(t, 32 + 4 * q + i));
            o[i] = q == 0 ? m : _mm_add_epi32(o[i], m);
        }
    }

    // R = (S + 32768) >> 16: the upper halves of the rows 4 j and 4 j + 2 as they
    // are, those of the rows 4 j + 1 and 4 j + 3 shifted down, then 32-bit units
    // (lower half of one | upper half of another) of consecutive output values
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i upper = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i h0a = _mm_and_si128(_mm_add_epi32(k[0], round), upper);
    const __m128i h0b = _mm_and_si128(_mm_add_epi32(k[1], round), upper);
    const __m128i h2a = _mm_and_si128(_mm_add_epi32(k[2], round), upper);
    const __m128i h2b = _mm_and_si128(_mm_add_epi32(k[3], round), upper);
    const __m128i r1a = _mm_srli_epi32(_mm_add_epi32(o[0], round), 16);
    const __m128i r1b = _mm_srli_epi32(_mm_add_epi32(o[1], round), 16);
    const __m128i r3a = _mm_srli_epi32(_mm_add_epi32(o[2], round), 16);
    const __m128i r3b = _mm_srli_epi32(_mm_add_epi32(o[3], round), 16);
    const __m128i p3a = _mm_slli_si128(r3a, 4);                                       // (0, R[3], R[7], R[11])
    const __m128i p3b = _mm_or_si128(_mm_srli_si128(r3a, 12), _mm_slli_si128(r3b, 4));  // (R[15], .. R[27])
    const __m128i wa = _mm_or_si128(p3a, h0a), wb = _mm_or_si128(p3b, h0b);  // (R[4j - 1], R[4j])
    const __m128i za = _mm_or_si128(r1a, h2a), zb = _mm_or_si128(r1b, h2b);  // (R[4j + 1], R[4j + 2])
    const __m128i aa = _mm_or_si128(r3a, h2a), ab = _mm_or_si128(r3b, h2b);  // (R[4j + 3], R[4j + 2])
    const __m128i ba = _mm_or_si128(r1a, h0a), bb = _mm_or_si128(r1b, h0b);  // (R[4j + 1], R[4j])

    const __m128i zero = _mm_setzero_si128();
    // dest[15 - r] = sat16(-R[r]), r = 0..15
    store8(dest, _mm_subs_epi16(zero, _mm_shuffle_epi32(_mm_unpackhi_epi32(aa, ba), 0x4E)));
    store8(dest + 8, _mm_subs_epi16(zero, _mm_shuffle_epi32(_mm_unpacklo_epi32(aa, ba), 0x4E)));
    // dest[16..47] = (0, R[0..30])
    store8(dest + 16, _mm_unpacklo_epi32(wa, za));
    store8(dest + 24, _mm_unpackhi_epi32(wa, za));
    store8(dest + 32, _mm_unpacklo_epi32(wb, zb));
    store8(dest + 40, _mm_unpackhi_epi32(wb, zb));
    // dest[48..63] = (R[31], R[30] .. R[16])
    store8(dest + 48, _mm_shuffle_epi32(_mm_unpackhi_epi32(ab, bb), 0x4E));
    store8(dest + 56, _mm_shuffle_epi32(_mm_unpacklo_epi32(ab, bb), 0x4E));
}

}  // namespace kavomad2::synth::x86

#endif
