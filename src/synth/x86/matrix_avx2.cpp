// Matrixing, AVX2: the decomposition of synth/matrix.cpp as sums of outer
// products, which need no transposes.
//
// The combined inputs of a set (the sixteen saturated differences
// d[k] = sat16(x[k] - x[31 - k]) and the eight four-term combinations of each
// even kind) go to a small stack copy; each pair of them is broadcast from
// there into all eight 32-bit lanes and multiplied-added against a vector of
// coefficient pairs of eight rows (the lane-major table of
// synth/matrix_lanes.hpp), so every accumulator lane sums one row directly:
// sixteen _mm256_madd_epi16 for the sixteen odd-b rows, four for each group of
// eight even-b rows.  All adds wrap modulo 2^32, as the scalar sums do.
//
// The rounded results R = (S + 32768) >> 16 are the upper halves of the 32-bit
// lanes of S + 32768.  Blending the upper halves of two accumulators with the
// (shifted down) upper halves of two others gives 32-bit units of two
// consecutive output values, and 32-bit unpacks of two such vectors give the
// output blocks dest[16..31] = (0, R[0..14]) and dest[32..47] = R[15..30]
// in order; the mirrored blocks dest[0..15] = sat16(-R[15 - i]) and
// dest[48..63] = (R[31], R[30] .. R[16]) come the same way with the units
// paired the other way round and the 64-bit units reversed.
//
// Compiled for AVX2 per function; called only when the processor has it.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include <cstring>

#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/x86/avx2_access.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

// The pair of 16-bit inputs at p in all eight 32-bit lanes (a load, vpbroadcastd).
KAVOMAD2_AVX2 inline __m256i broadcast_pair(const std::int16_t* p) noexcept {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
}

// Makes the compiler take the stack copy as unknown, so that the broadcasts
// stay loads from it instead of becoming chains of shuffles.
template <std::size_t N>
inline void opaque(std::int16_t (&in)[N]) noexcept {
    asm("" : "+m"(in));
}

// Keeps the running sum in a register as it is: stops the compiler from
// reassociating the sums into all products first (which spills them).
KAVOMAD2_AVX2 inline void keep(__m256i& v) noexcept { asm("" : "+x"(v)); }

KAVOMAD2_AVX2 inline __m256i lane_vector(int v) noexcept { return load16(matrix_lanes.data() + 16 * v); }

// Lane i of the result holds lane idx[i] of the source: the accumulator of
// kind 3 with each row moved to the lane of the following j (row 4 j - 1 next
// to row 4 j); lane j = 0 takes row 31, which the caller clears.
constexpr std::array<int, 8> previous_j_lanes() noexcept {
    std::array<int, 8> lane_of{};
    for (int i = 0; i < 8; ++i) lane_of[static_cast<std::size_t>(matrix_lane_j[static_cast<std::size_t>(i)])] = i;
    std::array<int, 8> idx{};
    for (int i = 0; i < 8; ++i) {
        const int j = matrix_lane_j[static_cast<std::size_t>(i)];
        idx[static_cast<std::size_t>(i)] = lane_of[static_cast<std::size_t>((j + 7) & 7)];
    }
    return idx;
}

// Sums of C channels whose combined inputs lie at in with stride s = 8 C:
// differences d[0..7] of channel c at 8 c, d[8..15] at s + 8 c, the combinations
// of kind 1 at 2 s + 8 c, of kind 3 at 3 s + 8 c.  Writes dest[c][0..63].
template <int C>
KAVOMAD2_AVX2 inline void matrix_sums(const std::int16_t* in, std::int16_t* const (&dest)[C]) noexcept {
    constexpr int s = 8 * C;
    __m256i k0[C], k2[C], k1[C], k3[C];  // rows 4 j, 4 j + 2, 4 j + 1, 4 j + 3
    {
        const __m256i a = lane_vector(0), b = lane_vector(1);
        for (int c = 0; c < C; ++c) {
            const __m256i v = broadcast_pair(in + 8 * c);
            k0[c] = _mm256_madd_epi16(v, a);
            k2[c] = _mm256_madd_epi16(v, b);
        }
    }
#pragma GCC unroll 8
    for (int q = 1; q < 8; ++q) {
        const __m256i a = lane_vector(2 * q), b = lane_vector(2 * q + 1);
        for (int c = 0; c < C; ++c) {
            const __m256i v = broadcast_pair(in + (q < 4 ? 0 : s) + 8 * c + 2 * (q & 3));
            k0[c] = _mm256_add_epi32(k0[c], _mm256_madd_epi16(v, a));
            k2[c] = _mm256_add_epi32(k2[c], _mm256_madd_epi16(v, b));
            keep(k0[c]);
            keep(k2[c]);
        }
    }
    {
        const __m256i a = lane_vector(16), b = lane_vector(20);
        for (int c = 0; c < C; ++c) {
            k1[c] = _mm256_madd_epi16(broadcast_pair(in + 2 * s + 8 * c), a);
            k3[c] = _mm256_madd_epi16(broadcast_pair(in + 3 * s + 8 * c), b);
        }
    }
#pragma GCC unroll 4
    for (int q = 1; q < 4; ++q) {
        const __m256i a = lane_vector(16 + q), b = lane_vector(20 + q);
        for (int c = 0; c < C; ++c) {
            k1[c] = _mm256_add_epi32(k1[c], _mm256_madd_epi16(broadcast_pair(in + 2 * s + 8 * c + 2 * q), a));
            k3[c] = _mm256_add_epi32(k3[c], _mm256_madd_epi16(broadcast_pair(in + 3 * s + 8 * c + 2 * q), b));
            keep(k1[c]);
            keep(k3[c]);
        }
    }

    constexpr std::array<int, 8> idx = previous_j_lanes();
    const __m256i previous = _mm256_setr_epi32(idx[0], idx[1], idx[2], idx[3], idx[4], idx[5], idx[6], idx[7]);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256();
    for (int c = 0; c < C; ++c) {
        // upper halves: the rounded rows; lower halves of the shifted ones: the same
        const __m256i r0 = _mm256_add_epi32(k0[c], round);
        const __m256i r2 = _mm256_add_epi32(k2[c], round);
        const __m256i r1 = _mm256_srli_epi32(_mm256_add_epi32(k1[c], round), 16);
        const __m256i r3 = _mm256_srli_epi32(_mm256_add_epi32(k3[c], round), 16);
        // R[4 j - 1] (0 for j = 0) in the lane of j
        const __m256i r3p = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(r3, previous), zero, 0x01);
        const __m256i w = _mm256_blend_epi16(r3p, r0, 0xAA);  // (R[4j - 1], R[4j])
        const __m256i z = _mm256_blend_epi16(r1, r2, 0xAA);   // (R[4j + 1], R[4j + 2])
        const __m256i a = _mm256_blend_epi16(r3, r2, 0xAA);   // (R[4j + 3], R[4j + 2])
        const __m256i b = _mm256_blend_epi16(r1, r0, 0xAA);   // (R[4j + 1], R[4j])
        store16(dest[c] + 16, _mm256_unpacklo_epi32(w, z));  // j = 0..3
        store16(dest[c] + 32, _mm256_unpackhi_epi32(w, z));  // j = 4..7
        // j = 3 .. 0, negated and saturated; j = 7 .. 4
        store16(dest[c], _mm256_subs_epi16(zero, _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a, b), 0x1B)));
        store16(dest[c] + 48, _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a, b), 0x1B));
    }
}

// Eight 16-bit lanes in reverse order (within each 128-bit half).
KAVOMAD2_AVX2 inline __m128i reverse8(__m128i v) noexcept {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}
KAVOMAD2_AVX2 inline __m256i reverse8x2(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                       14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_shuffle_epi8(v, m);
}
KAVOMAD2_AVX2 inline void store_halves(std::int16_t* p, __m256i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm256_extracti128_si256(v, 1));
}
KAVOMAD2_AVX2 inline __m128i load8(const std::int16_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KAVOMAD2_AVX2 inline void store8(std::int16_t* p, __m128i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

KAVOMAD2_AVX2 void matrix_set_avx2(const std::int16_t* samples, const std::int16_t* /*table16*/, std::int16_t* dest,
                                   std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m128i x0 = load8(samples);
    const __m128i x1 = load8(samples + 8);
    __m128i x2 = _mm_setzero_si128();
    __m128i x3 = _mm_setzero_si128();
    if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m128i limit = _mm_set1_epi16(n);
        x2 = _mm_and_si128(load8(samples + 16), _mm_cmplt_epi16(_mm_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23), limit));
        x3 = _mm_and_si128(load8(samples + 24), _mm_cmplt_epi16(_mm_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31), limit));
    }
    const __m128i m3 = reverse8(x3);                      // x[31 - k], k = 0..7
    const __m128i m2 = reverse8(x2);                      // x[31 - k], k = 8..15
    const __m128i e0 = _mm_add_epi16(x0, m3);             // x[k] + x[31 - k], wrapped
    const __m128i e1r = reverse8(_mm_add_epi16(x1, m2));  // x[15 - k] + x[16 + k], k = 0..7
    alignas(32) std::int16_t in[32];
    store8(in, _mm_subs_epi16(x0, m3));  // sat16(x[k] - x[31 - k])
    store8(in + 8, _mm_subs_epi16(x1, m2));
    store8(in + 16, _mm_sub_epi16(e0, e1r));  // rows 4 j + 1 (b = 2 mod 4)
    store8(in + 24, _mm_add_epi16(e0, e1r));  // rows 4 j + 3 (b = 0 mod 4)
    opaque(in);
    std::int16_t* const out[1] = {dest};
    matrix_sums<1>(in, out);
}

// Two channels at once: the inputs of both prepared side by side (channel 0 in
// the low, channel 1 in the high 128-bit half), every coefficient vector loaded
// once for both.
KAVOMAD2_AVX2 void matrix_set_pair_avx2(const std::int16_t* samples0, const std::int16_t* samples1,
                                        const std::int16_t* /*table16*/, std::int16_t* dest0, std::int16_t* dest1,
                                        std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m256i x0 = load8x2(samples0, samples1);
    const __m256i x1 = load8x2(samples0 + 8, samples1 + 8);
    __m256i x2 = _mm256_setzero_si256();
    __m256i x3 = _mm256_setzero_si256();
    if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m256i limit = _mm256_set1_epi16(n);
        const __m256i i2 = _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 16, 17, 18, 19, 20, 21, 22, 23);
        const __m256i i3 = _mm256_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31, 24, 25, 26, 27, 28, 29, 30, 31);
        x2 = _mm256_and_si256(load8x2(samples0 + 16, samples1 + 16), _mm256_cmpgt_epi16(limit, i2));
        x3 = _mm256_and_si256(load8x2(samples0 + 24, samples1 + 24), _mm256_cmpgt_epi16(limit, i3));
    }
    const __m256i m3 = reverse8x2(x3);
    const __m256i m2 = reverse8x2(x2);
    const __m256i e0 = _mm256_add_epi16(x0, m3);
    const __m256i e1r = reverse8x2(_mm256_add_epi16(x1, m2));
    alignas(32) std::int16_t in[64];
    store_halves(in, _mm256_subs_epi16(x0, m3));
    store_halves(in + 16, _mm256_subs_epi16(x1, m2));
    store_halves(in + 32, _mm256_sub_epi16(e0, e1r));
    store_halves(in + 48, _mm256_add_epi16(e0, e1r));
    opaque(in);
    std::int16_t* const out[2] = {dest0, dest1};
    matrix_sums<2>(in, out);
}

}  // namespace kavomad2::synth::x86

#endif
