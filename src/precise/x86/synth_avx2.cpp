// The precise synthesis kernels with AVX2: eight lanes per vector, each lane
// the scalar kernel's operations in its order (precise/synth.cpp).  No fused
// multiply-add: products and sums stay separate operations.
#include <immintrin.h>

#include <cstdint>

#include "precise/tables.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

KAVOMAD2_PRECISE_AVX2 inline __m256 reversed(__m256 v) noexcept {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

KAVOMAD2_PRECISE_AVX2 inline __m256 negated(__m256 v) noexcept { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }

// to_pcm on eight sums, as 32-bit integers.
KAVOMAD2_PRECISE_AVX2 inline __m256i pcm8(__m256 v) noexcept {
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    v = _mm256_max_ps(v, _mm256_set1_ps(-32768.0f));
    v = _mm256_min_ps(v, _mm256_set1_ps(32767.0f));
    v = _mm256_sub_ps(_mm256_add_ps(v, magic), magic);
    return _mm256_cvttps_epi32(v);
}

// The window sums of outputs 0..31 of a ring, four vectors of eight.
KAVOMAD2_PRECISE_AVX2 inline void window_sums(const float* ring, std::int32_t position, __m256 (&acc)[4]) noexcept {
    const float* w = window.data();
    for (int g = 0; g < 4; ++g) {
        acc[g] = _mm256_mul_ps(_mm256_loadu_ps(ring + position + 8 * g), _mm256_loadu_ps(w + 8 * g));
    }
    for (int i = 1; i < 16; ++i) {
        const float* u = ring + ((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0);
        const float* d = w + 32 * i;
        for (int g = 0; g < 4; ++g) {
            acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(_mm256_loadu_ps(u + 8 * g), _mm256_loadu_ps(d + 8 * g)));
        }
    }
}

// The window sums of both rings at once, each coefficient loaded once for
// the two (each lane's operations as window_sums does them).
KAVOMAD2_PRECISE_AVX2 inline void window_sums_pair(const float* ring0, const float* ring1, std::int32_t position,
                                                   __m256 (&left)[4], __m256 (&right)[4]) noexcept {
    const float* w = window.data();
    for (int g = 0; g < 4; ++g) {
        const __m256 d = _mm256_loadu_ps(w + 8 * g);
        left[g] = _mm256_mul_ps(_mm256_loadu_ps(ring0 + position + 8 * g), d);
        right[g] = _mm256_mul_ps(_mm256_loadu_ps(ring1 + position + 8 * g), d);
    }
    for (int i = 1; i < 16; ++i) {
        const std::int32_t at = ((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0);
        const float* dd = w + 32 * i;
        for (int g = 0; g < 4; ++g) {
            const __m256 d = _mm256_loadu_ps(dd + 8 * g);
            left[g] = _mm256_add_ps(left[g], _mm256_mul_ps(_mm256_loadu_ps(ring0 + at + 8 * g), d));
            right[g] = _mm256_add_ps(right[g], _mm256_mul_ps(_mm256_loadu_ps(ring1 + at + 8 * g), d));
        }
    }
}

// The combined inputs of a set: diffs[k] = x[k] - x[31 - k] and the (even,
// odd) term pairs of the even values, pairs[2k] = s[k] + s[15 - k],
// pairs[2k + 1] = s[k] - s[15 - k], s[k] = x[k] + x[31 - k].
KAVOMAD2_PRECISE_AVX2 inline void combine(const float* samples, float* diffs, float* pairs) noexcept {
    __m256 sums[2];
    for (int q = 0; q < 2; ++q) {
        const __m256 a = _mm256_loadu_ps(samples + 8 * q);
        const __m256 b = reversed(_mm256_loadu_ps(samples + 24 - 8 * q));
        sums[q] = _mm256_add_ps(a, b);
        _mm256_store_ps(diffs + 8 * q, _mm256_sub_ps(a, b));
    }
    const __m256 mirror = reversed(sums[1]);  // s[15 - k] for k = 0..7
    const __m256 e = _mm256_add_ps(sums[0], mirror);
    const __m256 o = _mm256_sub_ps(sums[0], mirror);
    // unpack works within 128-bit halves: (e0 o0 e1 o1 | e4 o4 e5 o5), (e2 o2 e3 o3 | e6 o6 e7 o7)
    const __m256 lo = _mm256_unpacklo_ps(e, o);
    const __m256 hi = _mm256_unpackhi_ps(e, o);
    _mm256_store_ps(pairs, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_store_ps(pairs + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// A term pair (even, odd) in every pair of lanes.
KAVOMAD2_PRECISE_AVX2 inline __m256 term_pair(const float* pair) noexcept {
    return _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(pair)));
}

// The values C[0..31] of `sets` independent sets side by side (their sums
// are independent chains, so they overlap), eight at a time: acc[s][0..1] =
// C[0..15], acc[s][2..3] = C[16..31].
template <int Sets>
KAVOMAD2_PRECISE_AVX2 inline void matrix_values(const float* const (&samples)[Sets], __m256 (&acc)[Sets][4]) noexcept {
    alignas(32) float diffs[Sets][16];
    alignas(32) float pairs[Sets][16];
    for (int s = 0; s < Sets; ++s) combine(samples[s], diffs[s], pairs[s]);
    // the odd values C[2j + 1], two vectors of eight per set
    const float* oc = odd_coefficients[0].data();
    __m256 odd[Sets][2];
    for (int g = 0; g < 2; ++g) {
        const __m256 c = _mm256_loadu_ps(oc + 8 * g);
        for (int s = 0; s < Sets; ++s) odd[s][g] = _mm256_mul_ps(c, _mm256_broadcast_ss(diffs[s]));
    }
    for (int k = 1; k < 16; ++k) {
        for (int g = 0; g < 2; ++g) {
            const __m256 c = _mm256_loadu_ps(oc + 16 * k + 8 * g);
            for (int s = 0; s < Sets; ++s) {
                odd[s][g] = _mm256_add_ps(odd[s][g], _mm256_mul_ps(c, _mm256_broadcast_ss(diffs[s] + k)));
            }
        }
    }
    // the even values C[2c]: (even, odd, ...), the lanes' parity picks their term
    const float* ec = even_coefficients[0].data();
    __m256 even[Sets][2];
    for (int g = 0; g < 2; ++g) {
        const __m256 c = _mm256_loadu_ps(ec + 8 * g);
        for (int s = 0; s < Sets; ++s) even[s][g] = _mm256_mul_ps(c, term_pair(pairs[s]));
    }
    for (int k = 1; k < 8; ++k) {
        for (int g = 0; g < 2; ++g) {
            const __m256 c = _mm256_loadu_ps(ec + 16 * k + 8 * g);
            for (int s = 0; s < Sets; ++s)
                even[s][g] = _mm256_add_ps(even[s][g], _mm256_mul_ps(c, term_pair(pairs[s] + 2 * k)));
        }
    }
    for (int s = 0; s < Sets; ++s) {
        for (int g = 0; g < 2; ++g) {
            const __m256 lo = _mm256_unpacklo_ps(even[s][g], odd[s][g]);
            const __m256 hi = _mm256_unpackhi_ps(even[s][g], odd[s][g]);
            acc[s][2 * g] = _mm256_permute2f128_ps(lo, hi, 0x20);
            acc[s][2 * g + 1] = _mm256_permute2f128_ps(lo, hi, 0x31);
        }
    }
}

// The 64 values of matrix_set from C[0..31] (acc as matrix_values gives it),
// in eight stores at dest + 8 n: the very blocks of eight the windowing loads
// right after, so that each of its loads takes its data from one store (a
// load that spans two stores waits until they have left the store buffer).
// With u = C[16..31] and l = C[0..15]: dest[0..15] = u, dest[16..23] =
// (0, -u15 .. -u9), dest[24..31] = -(u8, u7 .. u1), dest[32..39] =
// -(u0, l15 .. l9), dest[40..47] = -(l8, l7 .. l1), dest[48..63] = -l.
KAVOMAD2_PRECISE_AVX2 inline void store_values(float* dest, const __m256 (&acc)[4]) noexcept {
    const __m256i turn = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);  // (v0, v7, v6 .. v1)
    const __m256 u0 = acc[2], u1 = acc[3], l0 = acc[0], l1 = acc[1];
    _mm256_storeu_ps(dest, u0);
    _mm256_storeu_ps(dest + 8, u1);
    _mm256_storeu_ps(dest + 16, _mm256_blend_ps(negated(_mm256_permutevar8x32_ps(u1, turn)), _mm256_setzero_ps(), 1));
    _mm256_storeu_ps(dest + 24, negated(_mm256_blend_ps(_mm256_permutevar8x32_ps(u0, turn), u1, 1)));
    _mm256_storeu_ps(dest + 32, negated(_mm256_blend_ps(_mm256_permutevar8x32_ps(l1, turn), u0, 1)));
    _mm256_storeu_ps(dest + 40, negated(_mm256_blend_ps(_mm256_permutevar8x32_ps(l0, turn), l1, 1)));
    _mm256_storeu_ps(dest + 48, negated(l0));
    _mm256_storeu_ps(dest + 56, negated(l1));
}

}  // namespace

KAVOMAD2_PRECISE_AVX2 void matrix_set_avx2(const float* samples, float* dest) noexcept {
    const float* const in[1] = {samples};
    __m256 acc[1][4];
    matrix_values<1>(in, acc);
    store_values(dest, acc[0]);
}

KAVOMAD2_PRECISE_AVX2 void matrix_set_pair_avx2(const float* samples0, const float* samples1, float* dest0,
                                                float* dest1) noexcept {
    const float* const in[2] = {samples0, samples1};
    __m256 acc[2][4];
    matrix_values<2>(in, acc);
    store_values(dest0, acc[0]);
    store_values(dest1, acc[1]);
}

KAVOMAD2_PRECISE_AVX2 void window_set_avx2(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    __m256 acc[4];
    window_sums(ring, position, acc);
    for (int g = 0; g < 2; ++g) {
        // packs works within 128-bit halves; the permutation puts the four quarters in order
        const __m256i v = _mm256_packs_epi32(pcm8(acc[2 * g]), pcm8(acc[2 * g + 1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), _mm256_permute4x64_epi64(v, 0xD8));
    }
}

KAVOMAD2_PRECISE_AVX2 void window_set_pair_avx2(const float* ring0, const float* ring1, std::int32_t position,
                                                std::int16_t* out) noexcept {
    __m256 left[4];
    __m256 right[4];
    window_sums_pair(ring0, ring1, position, left, right);
    // per 128-bit half (l0 l1 l2 l3 r0 r1 r2 r3) -> (l0 r0 l1 r1 l2 r2 l3 r3)
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                                0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    for (int g = 0; g < 4; ++g) {
        const __m256i v = _mm256_packs_epi32(pcm8(left[g]), pcm8(right[g]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), _mm256_shuffle_epi8(v, interleave));
    }
}

}  // namespace kavomad2::precise::x86
