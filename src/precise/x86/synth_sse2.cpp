// The precise synthesis kernels with SSE2: four lanes per vector, each lane
// the scalar kernel's operations in its order (precise/synth.cpp).
#include <immintrin.h>

#include <cstdint>

#include "precise/tables.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

KAVOMAD2_PRECISE_SSE2 inline __m128 reversed(__m128 v) noexcept {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

KAVOMAD2_PRECISE_SSE2 inline __m128 negated(__m128 v) noexcept { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// to_pcm on four sums, as 32-bit integers.
KAVOMAD2_PRECISE_SSE2 inline __m128i pcm4(__m128 v) noexcept {
    const __m128 magic = _mm_set1_ps(12582912.0f);
    v = _mm_max_ps(v, _mm_set1_ps(-32768.0f));
    v = _mm_min_ps(v, _mm_set1_ps(32767.0f));
    v = _mm_sub_ps(_mm_add_ps(v, magic), magic);
    return _mm_cvttps_epi32(v);
}

// The window sums of outputs 0..31 of a ring, eight vectors of four.
KAVOMAD2_PRECISE_SSE2 inline void window_sums(const float* ring, std::int32_t position, __m128 (&acc)[8]) noexcept {
    const float* w = window.data();
    for (int g = 0; g < 8; ++g) acc[g] = _mm_mul_ps(_mm_loadu_ps(ring + position + 4 * g), _mm_loadu_ps(w + 4 * g));
    for (int i = 1; i < 16; ++i) {
        const float* u = ring + ((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0);
        const float* d = w + 32 * i;
        for (int g = 0; g < 8; ++g) {
            acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(_mm_loadu_ps(u + 4 * g), _mm_loadu_ps(d + 4 * g)));
        }
    }
}

// The values C[0..31] of `sets` independent sets side by side (their sums
// are independent chains, so they overlap), four at a time: acc[s][0..3] =
// C[0..15], acc[s][4..7] = C[16..31].
template <int Sets>
KAVOMAD2_PRECISE_SSE2 inline void matrix_values(const float* const (&samples)[Sets], __m128 (&acc)[Sets][8]) noexcept {
    // diffs[k] = x[k] - x[31 - k]; (even, odd) term pairs of the even values:
    // pairs[2k] = s[k] + s[15 - k], pairs[2k + 1] = s[k] - s[15 - k], s[k] = x[k] + x[31 - k]
    alignas(16) float diffs[Sets][16];
    alignas(16) float pairs[Sets][16];
    for (int s = 0; s < Sets; ++s) {
        __m128 sums[4];
        for (int q = 0; q < 4; ++q) {
            const __m128 a = _mm_loadu_ps(samples[s] + 4 * q);
            const __m128 b = reversed(_mm_loadu_ps(samples[s] + 28 - 4 * q));
            sums[q] = _mm_add_ps(a, b);
            _mm_store_ps(diffs[s] + 4 * q, _mm_sub_ps(a, b));
        }
        for (int q = 0; q < 2; ++q) {
            const __m128 mirror = reversed(sums[3 - q]);  // s[15 - k] for k = 4q .. 4q + 3
            const __m128 e = _mm_add_ps(sums[q], mirror);
            const __m128 o = _mm_sub_ps(sums[q], mirror);
            _mm_store_ps(pairs[s] + 8 * q, _mm_unpacklo_ps(e, o));
            _mm_store_ps(pairs[s] + 8 * q + 4, _mm_unpackhi_ps(e, o));
        }
    }
    // the odd values C[2j + 1], four vectors of four per set
    const float* oc = odd_coefficients[0].data();
    __m128 odd[Sets][4];
    for (int s = 0; s < Sets; ++s) {
        const __m128 y = _mm_set1_ps(diffs[s][0]);
        for (int g = 0; g < 4; ++g) odd[s][g] = _mm_mul_ps(_mm_loadu_ps(oc + 4 * g), y);
    }
    for (int k = 1; k < 16; ++k) {
        const float* c = oc + 16 * k;
        for (int s = 0; s < Sets; ++s) {
            const __m128 y = _mm_set1_ps(diffs[s][k]);
            for (int g = 0; g < 4; ++g) odd[s][g] = _mm_add_ps(odd[s][g], _mm_mul_ps(_mm_loadu_ps(c + 4 * g), y));
        }
    }
    // the even values C[2c]: (even, odd, even, odd), the lanes' parity picks their term
    const float* ec = even_coefficients[0].data();
    __m128 even[Sets][4];
    for (int s = 0; s < Sets; ++s) {
        const __m128 y = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(pairs[s])));
        for (int g = 0; g < 4; ++g) even[s][g] = _mm_mul_ps(_mm_loadu_ps(ec + 4 * g), y);
    }
    for (int k = 1; k < 8; ++k) {
        const float* c = ec + 16 * k;
        for (int s = 0; s < Sets; ++s) {
            const __m128 y = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(pairs[s] + 2 * k)));
            for (int g = 0; g < 4; ++g) even[s][g] = _mm_add_ps(even[s][g], _mm_mul_ps(_mm_loadu_ps(c + 4 * g), y));
        }
    }
    for (int s = 0; s < Sets; ++s) {
        for (int g = 0; g < 4; ++g) {
            acc[s][2 * g] = _mm_unpacklo_ps(even[s][g], odd[s][g]);
            acc[s][2 * g + 1] = _mm_unpackhi_ps(even[s][g], odd[s][g]);
        }
    }
}

// (x0, x3, x2, x1)
KAVOMAD2_PRECISE_SSE2 inline __m128 turned(__m128 x) noexcept { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0)); }

// The 64 values of matrix_set from C[0..31] (acc as matrix_values gives it),
// in sixteen stores at dest + 4 n: the very blocks of four the windowing
// loads right after, so that each of its loads takes its data from one store
// (a load that spans two stores waits until they have left the store
// buffer).  With w[0..7] = (C[16..31], C[0..15]) in fours: dest[0..15] =
// C[16..31]; dest[16..19] = (0, -w3[3], -w3[2], -w3[1]); then each block of
// four (16 + 4 g, g = 1..7) is lane 0 of one vector and lanes 3, 2, 1 of the
// one before it in w, negated; dest[48..63] = -C[0..15].
KAVOMAD2_PRECISE_SSE2 inline void store_values(float* dest, const __m128 (&acc)[8]) noexcept {
    const __m128* w = acc;  // w[0..3] = C[0..15], w[4..7] = C[16..31]
    const __m128 v[8] = {w[4], w[5], w[6], w[7], w[0], w[1], w[2], w[3]};
    for (int g = 0; g < 4; ++g) _mm_storeu_ps(dest + 4 * g, v[g]);
    _mm_storeu_ps(dest + 16, _mm_move_ss(negated(turned(v[3])), _mm_setzero_ps()));
    for (int g = 1; g < 8; ++g) {
        // lane 0: the first value of v[4 - g] (of v[12 - g] past C[16]); lanes 1..3 the ones below it
        const __m128 high = v[(12 - g) & 7];
        const __m128 low = v[(11 - g) & 7];
        _mm_storeu_ps(dest + 16 + 4 * g, negated(_mm_move_ss(turned(low), high)));
    }
    for (int g = 0; g < 4; ++g) _mm_storeu_ps(dest + 48 + 4 * g, negated(w[g]));
}

}  // namespace

KAVOMAD2_PRECISE_SSE2 void matrix_set_sse2(const float* samples, float* dest) noexcept {
    const float* const in[1] = {samples};
    __m128 acc[1][8];
    matrix_values<1>(in, acc);
    store_values(dest, acc[0]);
}

KAVOMAD2_PRECISE_SSE2 void matrix_set_pair_sse2(const float* samples0, const float* samples1, float* dest0,
                                                float* dest1) noexcept {
    const float* const in[2] = {samples0, samples1};
    __m128 acc[2][8];
    matrix_values<2>(in, acc);
    store_values(dest0, acc[0]);
    store_values(dest1, acc[1]);
}

KAVOMAD2_PRECISE_SSE2 void window_set_sse2(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    __m128 acc[8];
    window_sums(ring, position, acc);
    for (int g = 0; g < 4; ++g) {
        const __m128i v = _mm_packs_epi32(pcm4(acc[2 * g]), pcm4(acc[2 * g + 1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), v);
    }
}

KAVOMAD2_PRECISE_SSE2 void window_set_pair_sse2(const float* ring0, const float* ring1, std::int32_t position,
                                                std::int16_t* out) noexcept {
    __m128 left[8];
    __m128 right[8];
    window_sums(ring0, position, left);
    window_sums(ring1, position, right);
    for (int g = 0; g < 4; ++g) {
        const __m128i l = _mm_packs_epi32(pcm4(left[2 * g]), pcm4(left[2 * g + 1]));
        const __m128i r = _mm_packs_epi32(pcm4(right[2 * g]), pcm4(right[2 * g + 1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g + 8), _mm_unpackhi_epi16(l, r));
    }
}

}  // namespace kavomad2::precise::x86
