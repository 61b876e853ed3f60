// The precise synthesis kernels with AVX-512: sixteen lanes per vector, each
// lane the scalar kernel's operations in its order (precise/synth.cpp).  No
// fused multiply-add: products and sums stay separate operations.  Only
// AVX-512 F instructions, on 64-byte vectors that match the rings' blocks:
// at the 64-byte boundary where the extended state keeps the rings, no load
// or store straddles a cache line.
// (GCC 12's avx512fintrin.h gives the permutations an undefined merge source
// that -Wuninitialized reports; the full mask never reads it)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "precise/tables.hpp"
#include "precise/x86/kernels_x86.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

namespace kavomad2::precise::x86 {
namespace {

KAVOMAD2_PRECISE_AVX512 inline __m512 negated(__m512 v) noexcept {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN)));
}

// to_pcm on sixteen sums, as 32-bit integers (each in -32768..32767).
KAVOMAD2_PRECISE_AVX512 inline __m512i pcm16(__m512 v) noexcept {
    const __m512 magic = _mm512_set1_ps(12582912.0f);
    v = _mm512_max_ps(v, _mm512_set1_ps(-32768.0f));
    v = _mm512_min_ps(v, _mm512_set1_ps(32767.0f));
    v = _mm512_sub_ps(_mm512_add_ps(v, magic), magic);
    return _mm512_cvttps_epi32(v);
}

// The window sums of outputs 0..31 of `Rings` rings at once, two vectors of
// sixteen per ring, each coefficient loaded once for all of them.
template <int Rings>
KAVOMAD2_PRECISE_AVX512 inline void window_sums(const float* const (&ring)[Rings], std::int32_t position,
                                                __m512 (&acc)[Rings][2]) noexcept {
    const float* w = window.data();
    for (int g = 0; g < 2; ++g) {
        const __m512 d = _mm512_load_ps(w + 16 * g);
        for (int r = 0; r < Rings; ++r) acc[r][g] = _mm512_mul_ps(_mm512_loadu_ps(ring[r] + position + 16 * g), d);
    }
    for (int i = 1; i < 16; ++i) {
        const std::int32_t at = ((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0);
        const float* dd = w + 32 * i;
        for (int g = 0; g < 2; ++g) {
            const __m512 d = _mm512_load_ps(dd + 16 * g);
            for (int r = 0; r < Rings; ++r) {
                acc[r][g] = _mm512_add_ps(acc[r][g], _mm512_mul_ps(_mm512_loadu_ps(ring[r] + at + 16 * g), d));
            }
        }
    }
}

// The values C[0..31] of `Sets` independent sets side by side (their sums
// are independent chains, so they overlap): c[s][0] = C[0..15], c[s][1] =
// C[16..31].  Term k of every sum is a broadcast of one combined input (the
// odd values) or of one (even, odd) pair of them (the even values, where a
// lane's parity picks its term), taken from the vector in a register.
template <int Sets>
KAVOMAD2_PRECISE_AVX512 inline void matrix_values(const float* const (&samples)[Sets], __m512 (&c)[Sets][2]) noexcept {
    const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512 diffs[Sets];
    __m512 terms[Sets];  // (e0, o0, e1, o1 .. e7, o7): e[k] = s[k] + s[15 - k], o[k] = s[k] - s[15 - k]
    for (int s = 0; s < Sets; ++s) {
        const __m512 a = _mm512_loadu_ps(samples[s]);
        const __m512 b = _mm512_permutexvar_ps(reverse, _mm512_loadu_ps(samples[s] + 16));
        diffs[s] = _mm512_sub_ps(a, b);
        const __m512 sums = _mm512_add_ps(a, b);
        const __m512 mirror = _mm512_permutexvar_ps(reverse, sums);
        const __m512 e = _mm512_add_ps(sums, mirror);
        const __m512 o = _mm512_sub_ps(sums, mirror);
        const __m512i pairs = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        terms[s] = _mm512_permutex2var_ps(e, pairs, o);
    }
    // the odd values C[2j + 1], j = 0..15
    const float* oc = odd_coefficients[0].data();
    __m512 odd[Sets];
    {
        const __m512 k0 = _mm512_load_ps(oc);
        for (int s = 0; s < Sets; ++s) {
            odd[s] = _mm512_mul_ps(k0, _mm512_permutexvar_ps(_mm512_setzero_si512(), diffs[s]));
        }
    }
    for (int k = 1; k < 16; ++k) {
        const __m512 ck = _mm512_load_ps(oc + 16 * k);
        const __m512i at = _mm512_set1_epi32(k);
        for (int s = 0; s < Sets; ++s) {
            odd[s] = _mm512_add_ps(odd[s], _mm512_mul_ps(ck, _mm512_permutexvar_ps(at, diffs[s])));
        }
    }
    // the even values C[2c], c = 0..15
    const float* ec = even_coefficients[0].data();
    __m512 even[Sets];
    {
        const __m512 k0 = _mm512_load_ps(ec);
        const __m512i at = _mm512_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
        for (int s = 0; s < Sets; ++s) even[s] = _mm512_mul_ps(k0, _mm512_permutexvar_ps(at, terms[s]));
    }
    for (int k = 1; k < 8; ++k) {
        const __m512 ck = _mm512_load_ps(ec + 16 * k);
        const __m512i at = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1),
                                            _mm512_set1_epi32(2 * k));
        for (int s = 0; s < Sets; ++s) {
            even[s] = _mm512_add_ps(even[s], _mm512_mul_ps(ck, _mm512_permutexvar_ps(at, terms[s])));
        }
    }
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    for (int s = 0; s < Sets; ++s) {
        c[s][0] = _mm512_permutex2var_ps(even[s], low, odd[s]);
        c[s][1] = _mm512_permutex2var_ps(even[s], high, odd[s]);
    }
}

// The 64 values of matrix_set from C[0..31] (as matrix_values gives them),
// in four stores, the very blocks of sixteen the windowing loads right after.
// With u = C[16..31] and l = C[0..15]: dest[0..15] = u, dest[16..31] =
// (0, -u15 .. -u1), dest[32..47] = -(u0, l15 .. l1), dest[48..63] = -l.
KAVOMAD2_PRECISE_AVX512 inline void store_values(float* dest, const __m512 (&c)[2]) noexcept {
    const __m512i turn = _mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i turn_from_u0 = _mm512_setr_epi32(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m512 l = c[0], u = c[1];
    _mm512_storeu_ps(dest, u);
    // lane 0 is +0 (not the negation of anything)
    _mm512_storeu_ps(dest + 16, _mm512_maskz_mov_ps(0xFFFE, negated(_mm512_permutexvar_ps(turn, u))));
    _mm512_storeu_ps(dest + 32, negated(_mm512_permutex2var_ps(l, turn_from_u0, u)));
    _mm512_storeu_ps(dest + 48, negated(l));
}

}  // namespace

KAVOMAD2_PRECISE_AVX512 void matrix_set_avx512(const float* samples, float* dest) noexcept {
    const float* const in[1] = {samples};
    __m512 c[1][2];
    matrix_values<1>(in, c);
    store_values(dest, c[0]);
}

KAVOMAD2_PRECISE_AVX512 void matrix_set_pair_avx512(const float* samples0, const float* samples1, float* dest0,
                                                    float* dest1) noexcept {
    const float* const in[2] = {samples0, samples1};
    __m512 c[2][2];
    matrix_values<2>(in, c);
    store_values(dest0, c[0]);
    store_values(dest1, c[1]);
}

KAVOMAD2_PRECISE_AVX512 void window_set_avx512(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    const float* const rings[1] = {ring};
    __m512 acc[1][2];
    window_sums<1>(rings, position, acc);
    for (int g = 0; g < 2; ++g) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), _mm512_cvtsepi32_epi16(pcm16(acc[0][g])));
    }
}

KAVOMAD2_PRECISE_AVX512 void window_set_pair_avx512(const float* ring0, const float* ring1, std::int32_t position,
                                                    std::int16_t* out) noexcept {
    const float* const rings[2] = {ring0, ring1};
    __m512 acc[2][2];
    window_sums<2>(rings, position, acc);
    // each 32-bit word a (left, right) pair of samples: left in the low half
    const __m512i low_half = _mm512_set1_epi32(0xFFFF);
    for (int g = 0; g < 2; ++g) {
        const __m512i left = _mm512_and_si512(pcm16(acc[0][g]), low_half);
        const __m512i right = _mm512_slli_epi32(pcm16(acc[1][g]), 16);
        _mm512_storeu_si512(out + 32 * g, _mm512_or_si512(left, right));
    }
}

}  // namespace kavomad2::precise::x86

#endif  // KAVOMAD2_SIMD_X86_64
