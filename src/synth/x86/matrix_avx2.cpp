// Matrixing, AVX2: the decomposition of synth/matrix.cpp as sums of outer
// products, which need no transposes.
//
// The combined inputs of a set are the sixteen saturated differences
// d[k] = sat16(x[k] - x[31 - k]) and the eight wrapped four-term combinations
// of each even kind, four pairs (v[2p], v[2p + 1]) to a 128-bit half.  Each
// step multiplies-adds those halves, their 32-bit lanes rotated by one in-lane
// shuffle (none in the first step of a group), against a vector of coefficient
// pairs of several rows (the lane-major tables of synth/matrix_lanes.hpp,
// which follow the rotation), so that each accumulator lane sums one row
// directly: the odd-b rows take the eight difference pairs, the even-b rows the
// four combination pairs of their kind.  All adds wrap modulo 2^32, as the
// scalar sums do.
//
// The rounded results R = (S + 32768) >> 16 are the upper halves of the 32-bit
// lanes of S + 32768.  Blending the upper halves of the rows 4 j and 4 j + 2
// with the (shifted down) upper halves of the rows 4 j +- 1 and 4 j + 3 gives
// 32-bit units of two consecutive output values, and 32-bit unpacks of two
// such vectors give dest[16..47] = (0, R[0..30]) in order; the mirrored
// blocks dest[0..15] = sat16(-R[15 - i]) and dest[48..63] = (R[31], R[30] ..
// R[16]) come the same way with the units paired the other way round and the
// 64-bit units reversed.
//
// Compiled for AVX2 per function; called only when the processor has it.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/x86/avx2_access.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

// Keeps a running sum as it is: stops the compiler from reassociating the
// sums into all products first, which runs out of registers.
KAVOMAD2_AVX2 inline void keep(__m256i& v) noexcept { asm("" : "+x"(v)); }

// Hides where a table is, so that its loads stay memory operands of the
// multiply-adds instead of constants the compiler materialises one by one.
inline const std::int16_t* opaque(const std::int16_t* p) noexcept {
    asm("" : "+r"(p));
    return p;
}

// Step q of the rotation of the four 32-bit lanes of each 128-bit half: lane
// i takes lane (i + q) mod 4 (matrix_lane_pair).
KAVOMAD2_AVX2 inline __m256i rotated(__m256i v, int q) noexcept {
    switch (q & 3) {
        case 0: return v;
        case 1: return _mm256_shuffle_epi32(v, 0x39);
        case 2: return _mm256_shuffle_epi32(v, 0x4E);
        default: return _mm256_shuffle_epi32(v, 0x93);
    }
}

// Eight 16-bit lanes in reverse order, within each 128-bit half.
KAVOMAD2_AVX2 inline __m256i reverse8x2(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                       14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_shuffle_epi8(v, m);
}

// The combined inputs of a set whose samples x[0..7], x[8..15], x[16..23] and
// x[24..31] lie in the halves of x0..x3 (subbands at or above the matrix width
// already zero): v[0] = d[0..7], v[1] = d[8..15], v[2] and v[3] the
// combinations of kinds 1 and 3, half by half.
struct combined {
    __m256i v[4];
};
KAVOMAD2_AVX2 inline combined combine(__m256i x0, __m256i x1, __m256i x2, __m256i x3) noexcept {
    const __m256i m3 = reverse8x2(x3);                              // x[31 - k], k = 0..7
    const __m256i m2 = reverse8x2(x2);                              // x[31 - k], k = 8..15
    const __m256i e0 = _mm256_add_epi16(x0, m3);                    // x[k] + x[31 - k], wrapped
    const __m256i e1r = reverse8x2(_mm256_add_epi16(x1, m2));       // x[15 - k] + x[16 + k], k = 0..7
    return {{_mm256_subs_epi16(x0, m3), _mm256_subs_epi16(x1, m2),  // sat16(x[k] - x[31 - k])
             _mm256_sub_epi16(e0, e1r),                             // rows 4 j + 1 (b = 2 mod 4)
             _mm256_add_epi16(e0, e1r)}};                           // rows 4 j + 3 (b = 0 mod 4)
}

// Eight samples from p + i in both 128-bit halves; from a + i and b + i.
struct both_halves {
    const std::int16_t* p;
    KAVOMAD2_AVX2 __m256i operator()(int i) const noexcept {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
};
struct one_half_each {
    const std::int16_t* a;
    const std::int16_t* b;
    // two broadcast loads and a blend, which any vector pipe runs (an insert
    // would take a shuffle pipe)
    KAVOMAD2_AVX2 __m256i operator()(int i) const noexcept {
        return _mm256_blend_epi32(both_halves{a}(i), both_halves{b}(i), 0xF0);
    }
};

// Coefficient vector v of a lane-major table.
KAVOMAD2_AVX2 inline __m256i coefficients(const std::int16_t* t, int v) noexcept { return load16(t + 16 * v); }

// The halves of x0..x3: load(0), load(8), load(16), load(24).
template <class Load>
KAVOMAD2_AVX2 inline combined load_combined(Load load, std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    __m256i x2 = _mm256_setzero_si256();
    __m256i x3 = _mm256_setzero_si256();
    if (n == 32) {
        x2 = load(16);
        x3 = load(24);
    } else if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m256i limit = _mm256_set1_epi16(n);
        const __m256i i2 = _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 16, 17, 18, 19, 20, 21, 22, 23);
        const __m256i i3 = _mm256_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31, 24, 25, 26, 27, 28, 29, 30, 31);
        x2 = _mm256_and_si256(load(16), _mm256_cmpgt_epi16(limit, i2));
        x3 = _mm256_and_si256(load(24), _mm256_cmpgt_epi16(limit, i3));
    }
    return combine(load(0), load(8), x2, x3);
}

// 32-bit units of the lower halves of low and the upper halves of high: with
// the rounded rows of kinds 0 and 2 as S + 32768 (R in the upper halves) and
// those of kinds 1 and 3 shifted down (R in the lower halves), the units
// W = (R[4j - 1], R[4j]), Z = (R[4j + 1], R[4j + 2]), A = (R[4j + 3], R[4j + 2])
// and B = (R[4j + 1], R[4j]) of the output.
KAVOMAD2_AVX2 inline __m256i units(__m256i low, __m256i high) noexcept { return _mm256_blend_epi16(low, high, 0xAA); }

}  // namespace

// Two channels: four rows of channel 0 in the low and the same four rows of
// channel 1 in the high 128-bit half of each accumulator (lane s of a half the
// row of j = 4 h + s of accumulator h), so that the in-lane rotations serve
// both channels and so does every output step; only the final stores separate
// them.
KAVOMAD2_AVX2 void matrix_set_pair_avx2(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                                        std::int16_t* dest1, std::int32_t sblimit) noexcept {
    const combined in = load_combined(one_half_each{samples0, samples1}, sblimit);
    const std::int16_t* t = opaque(matrix_pair_lanes.data());

    __m256i k[4];  // kind 0 (j 0..3, j 4..7), kind 2 (j 0..3, j 4..7)
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
        const __m256i v = rotated(in.v[q >> 2], q);
        for (int i = 0; i < 4; ++i) {
            const __m256i m = _mm256_madd_epi16(v, coefficients(t, 4 * q + i));
            k[i] = q == 0 ? m : _mm256_add_epi32(k[i], m);
            keep(k[i]);
        }
    }
    __m256i o[4];  // kind 1 (j 0..3, j 4..7), kind 3 (j 0..3, j 4..7)
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const __m256i v1 = rotated(in.v[2], q);
        const __m256i v3 = rotated(in.v[3], q);
        for (int i = 0; i < 4; ++i) {
            const __m256i m = _mm256_madd_epi16(i < 2 ? v1 : v3, coefficients(t, 32 + 4 * q + i));
            o[i] = q == 0 ? m : _mm256_add_epi32(o[i], m);
            keep(o[i]);
        }
    }

    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r0a = _mm256_add_epi32(k[0], round);
    const __m256i r0b = _mm256_add_epi32(k[1], round);
    const __m256i r2a = _mm256_add_epi32(k[2], round);
    const __m256i r2b = _mm256_add_epi32(k[3], round);
    const __m256i r1a = _mm256_srli_epi32(_mm256_add_epi32(o[0], round), 16);
    const __m256i r1b = _mm256_srli_epi32(_mm256_add_epi32(o[1], round), 16);
    const __m256i r3a = _mm256_srli_epi32(_mm256_add_epi32(o[2], round), 16);
    const __m256i r3b = _mm256_srli_epi32(_mm256_add_epi32(o[3], round), 16);
    const __m256i p3a = _mm256_slli_si256(r3a, 4);         // (0, R[3], R[7], R[11])
    const __m256i p3b = _mm256_alignr_epi8(r3b, r3a, 12);  // (R[15], R[19], R[23], R[27])
    const __m256i wa = units(p3a, r0a), wb = units(p3b, r0b);
    const __m256i za = units(r1a, r2a), zb = units(r1b, r2b);
    const __m256i aa = units(r3a, r2a), ab = units(r3b, r2b);
    const __m256i ba = units(r1a, r0a), bb = units(r1b, r0b);
    // eight values per half each: dest[0..7], dest[8..15] (negated, saturated),
    // dest[16..23] .. dest[40..47], dest[48..55], dest[56..63]
    const __m256i g0 = _mm256_subs_epi16(zero, _mm256_shuffle_epi32(_mm256_unpackhi_epi32(aa, ba), 0x4E));
    const __m256i g1 = _mm256_subs_epi16(zero, _mm256_shuffle_epi32(_mm256_unpacklo_epi32(aa, ba), 0x4E));
    const __m256i f0 = _mm256_unpacklo_epi32(wa, za);
    const __m256i f1 = _mm256_unpackhi_epi32(wa, za);
    const __m256i f2 = _mm256_unpacklo_epi32(wb, zb);
    const __m256i f3 = _mm256_unpackhi_epi32(wb, zb);
    const __m256i g2 = _mm256_shuffle_epi32(_mm256_unpackhi_epi32(ab, bb), 0x4E);
    const __m256i g3 = _mm256_shuffle_epi32(_mm256_unpacklo_epi32(ab, bb), 0x4E);
    // whole 16-value stores per channel, as the windowing reads them right away
    store16(dest0, _mm256_permute2x128_si256(g0, g1, 0x20));
    store16(dest1, _mm256_permute2x128_si256(g0, g1, 0x31));
    store16(dest0 + 16, _mm256_permute2x128_si256(f0, f1, 0x20));
    store16(dest1 + 16, _mm256_permute2x128_si256(f0, f1, 0x31));
    store16(dest0 + 32, _mm256_permute2x128_si256(f2, f3, 0x20));
    store16(dest1 + 32, _mm256_permute2x128_si256(f2, f3, 0x31));
    store16(dest0 + 48, _mm256_permute2x128_si256(g2, g3, 0x20));
    store16(dest1 + 48, _mm256_permute2x128_si256(g2, g3, 0x31));
}

}  // namespace kavomad2::synth::x86

#endif
