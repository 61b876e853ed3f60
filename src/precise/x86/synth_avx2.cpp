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

}  // namespace

KAVOMAD2_PRECISE_AVX2 void matrix_set_avx2(const float* samples, float* dest) noexcept {
    // diffs[k] = x[k] - x[31 - k]; (even, odd) term pairs of the even values:
    // pairs[2k] = s[k] + s[15 - k], pairs[2k + 1] = s[k] - s[15 - k], s[k] = x[k] + x[31 - k]
    alignas(32) float diffs[16];
    alignas(32) float pairs[16];
    __m256 sums[2];
    for (int q = 0; q < 2; ++q) {
        const __m256 a = _mm256_loadu_ps(samples + 8 * q);
        const __m256 b = reversed(_mm256_loadu_ps(samples + 24 - 8 * q));
        sums[q] = _mm256_add_ps(a, b);
        _mm256_store_ps(diffs + 8 * q, _mm256_sub_ps(a, b));
    }
    {
        const __m256 mirror = reversed(sums[1]);  // s[15 - k] for k = 0..7
        const __m256 e = _mm256_add_ps(sums[0], mirror);
        const __m256 o = _mm256_sub_ps(sums[0], mirror);
        // unpack works within 128-bit halves: (e0 o0 e1 o1 | e4 o4 e5 o5), (e2 o2 e3 o3 | e6 o6 e7 o7)
        const __m256 lo = _mm256_unpacklo_ps(e, o);
        const __m256 hi = _mm256_unpackhi_ps(e, o);
        _mm256_store_ps(pairs, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_store_ps(pairs + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    // the odd values C[2j + 1], two vectors of eight
    const float* oc = odd_coefficients[0].data();
    __m256 odd[2];
    {
        const __m256 y = _mm256_broadcast_ss(diffs);
        for (int g = 0; g < 2; ++g) odd[g] = _mm256_mul_ps(_mm256_loadu_ps(oc + 8 * g), y);
    }
    for (int k = 1; k < 16; ++k) {
        const __m256 y = _mm256_broadcast_ss(diffs + k);
        const float* c = oc + 16 * k;
        for (int g = 0; g < 2; ++g) odd[g] = _mm256_add_ps(odd[g], _mm256_mul_ps(_mm256_loadu_ps(c + 8 * g), y));
    }
    // the even values C[2c]: (even, odd, ...), the lanes' parity picks their term
    const float* ec = even_coefficients[0].data();
    __m256 even[2];
    {
        const __m256 y = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(pairs)));
        for (int g = 0; g < 2; ++g) even[g] = _mm256_mul_ps(_mm256_loadu_ps(ec + 8 * g), y);
    }
    for (int k = 1; k < 8; ++k) {
        const __m256 y = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(pairs + 2 * k)));
        const float* c = ec + 16 * k;
        for (int g = 0; g < 2; ++g) even[g] = _mm256_add_ps(even[g], _mm256_mul_ps(_mm256_loadu_ps(c + 8 * g), y));
    }
    // C[0..31] in order, eight at a time: acc[0..1] = C[0..15], acc[2..3] = C[16..31]
    __m256 acc[4];
    for (int g = 0; g < 2; ++g) {
        const __m256 lo = _mm256_unpacklo_ps(even[g], odd[g]);
        const __m256 hi = _mm256_unpackhi_ps(even[g], odd[g]);
        acc[2 * g] = _mm256_permute2f128_ps(lo, hi, 0x20);
        acc[2 * g + 1] = _mm256_permute2f128_ps(lo, hi, 0x31);
    }
    // the stores of matrix_set
    _mm256_storeu_ps(dest, acc[2]);
    _mm256_storeu_ps(dest + 8, acc[3]);
    dest[16] = 0.0f;
    _mm256_storeu_ps(dest + 17, reversed(negated(acc[3])));
    _mm256_storeu_ps(dest + 25, reversed(negated(acc[2])));
    _mm256_storeu_ps(dest + 33, reversed(negated(acc[1])));
    _mm256_storeu_ps(dest + 41, reversed(negated(acc[0])));
    _mm256_storeu_ps(dest + 48, negated(acc[0]));
    _mm256_storeu_ps(dest + 56, negated(acc[1]));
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
