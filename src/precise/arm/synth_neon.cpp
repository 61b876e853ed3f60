// The precise synthesis kernels with NEON (aarch64): four lanes per vector,
// each lane the scalar kernel's operations in its order (precise/synth.cpp).
// Every product is its own multiply and every sum its own add (this file is
// built with -ffp-contract=off, and no multiply-accumulate intrinsic is used:
// on aarch64 those may be fused).  The clamp is the scalar's compare-and-
// select (so a NaN gives -32768 as there), the rounding its 1.5 x 2^23
// addition and subtraction, the conversion exact.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_NEON64)

#include <arm_neon.h>

#include <cstdint>

#include "precise/arm/kernels_neon.hpp"
#include "precise/tables.hpp"

namespace kavomad2::precise::arm {
namespace {

// (x3, x2, x1, x0)
inline float32x4_t reversed(float32x4_t v) noexcept {
    const float32x4_t r = vrev64q_f32(v);
    return vextq_f32(r, r, 2);
}

// (x0, x3, x2, x1)
inline float32x4_t turned(float32x4_t v) noexcept {
    const float32x4_t r = vrev64q_f32(v);  // (x1, x0, x3, x2)
    return vextq_f32(r, r, 1);             // (x0, x3, x2, x1)
}

// (b0, a1, a2, a3)
inline float32x4_t first_of(float32x4_t a, float32x4_t b) noexcept { return vcopyq_laneq_f32(a, 0, b, 0); }

// to_pcm on four sums, as 32-bit integers.
inline int32x4_t pcm4(float32x4_t v) noexcept {
    const float32x4_t lo = vdupq_n_f32(-32768.0f);
    const float32x4_t hi = vdupq_n_f32(32767.0f);
    const float32x4_t magic = vdupq_n_f32(12582912.0f);
    v = vbslq_f32(vcgtq_f32(v, lo), v, lo);  // v > lo ? v : lo
    v = vbslq_f32(vcltq_f32(v, hi), v, hi);  // v < hi ? v : hi
    v = vsubq_f32(vaddq_f32(v, magic), magic);
    return vcvtq_s32_f32(v);
}

inline int16x8_t pcm8(float32x4_t a, float32x4_t b) noexcept {
    return vcombine_s16(vqmovn_s32(pcm4(a)), vqmovn_s32(pcm4(b)));
}

// The window sums of outputs 0..31 of a ring, eight vectors of four.
inline void window_sums(const float* ring, std::int32_t position, float32x4_t (&acc)[8]) noexcept {
    const float* w = window.data();
    for (int g = 0; g < 8; ++g) acc[g] = vmulq_f32(vld1q_f32(ring + position + 4 * g), vld1q_f32(w + 4 * g));
    for (int i = 1; i < 16; ++i) {
        const float* u = ring + ((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0);
        const float* d = w + 32 * i;
        for (int g = 0; g < 8; ++g) {
            acc[g] = vaddq_f32(acc[g], vmulq_f32(vld1q_f32(u + 4 * g), vld1q_f32(d + 4 * g)));
        }
    }
}

// The values C[0..31] of `Sets` independent sets side by side, four at a
// time: acc[s][0..3] = C[0..15], acc[s][4..7] = C[16..31].
template <int Sets>
inline void matrix_values(const float* const (&samples)[Sets], float32x4_t (&acc)[Sets][8]) noexcept {
    // diffs[k] = x[k] - x[31 - k]; (even, odd) term pairs of the even values:
    // pairs[2k] = s[k] + s[15 - k], pairs[2k + 1] = s[k] - s[15 - k], s[k] = x[k] + x[31 - k]
    alignas(16) float diffs[Sets][16];
    alignas(16) float pairs[Sets][16];
    for (int s = 0; s < Sets; ++s) {
        float32x4_t sums[4];
        for (int q = 0; q < 4; ++q) {
            const float32x4_t a = vld1q_f32(samples[s] + 4 * q);
            const float32x4_t b = reversed(vld1q_f32(samples[s] + 28 - 4 * q));
            sums[q] = vaddq_f32(a, b);
            vst1q_f32(diffs[s] + 4 * q, vsubq_f32(a, b));
        }
        for (int q = 0; q < 2; ++q) {
            const float32x4_t mirror = reversed(sums[3 - q]);  // s[15 - k] for k = 4q .. 4q + 3
            float32x4x2_t eo;
            eo.val[0] = vaddq_f32(sums[q], mirror);
            eo.val[1] = vsubq_f32(sums[q], mirror);
            vst2q_f32(pairs[s] + 8 * q, eo);  // (e0, o0, e1, o1, ...)
        }
    }
    // the odd values C[2j + 1], four vectors of four per set
    const float* oc = odd_coefficients[0].data();
    float32x4_t odd[Sets][4];
    for (int s = 0; s < Sets; ++s) {
        const float32x4_t y = vdupq_n_f32(diffs[s][0]);
        for (int g = 0; g < 4; ++g) odd[s][g] = vmulq_f32(vld1q_f32(oc + 4 * g), y);
    }
    for (int k = 1; k < 16; ++k) {
        const float* c = oc + 16 * k;
        for (int s = 0; s < Sets; ++s) {
            const float32x4_t y = vdupq_n_f32(diffs[s][k]);
            for (int g = 0; g < 4; ++g) odd[s][g] = vaddq_f32(odd[s][g], vmulq_f32(vld1q_f32(c + 4 * g), y));
        }
    }
    // the even values C[2c]: (even, odd, even, odd), the lanes' parity picks their term
    const float* ec = even_coefficients[0].data();
    float32x4_t even[Sets][4];
    for (int s = 0; s < Sets; ++s) {
        const float32x2_t p = vld1_f32(pairs[s]);
        const float32x4_t y = vcombine_f32(p, p);
        for (int g = 0; g < 4; ++g) even[s][g] = vmulq_f32(vld1q_f32(ec + 4 * g), y);
    }
    for (int k = 1; k < 8; ++k) {
        const float* c = ec + 16 * k;
        for (int s = 0; s < Sets; ++s) {
            const float32x2_t p = vld1_f32(pairs[s] + 2 * k);
            const float32x4_t y = vcombine_f32(p, p);
            for (int g = 0; g < 4; ++g) even[s][g] = vaddq_f32(even[s][g], vmulq_f32(vld1q_f32(c + 4 * g), y));
        }
    }
    for (int s = 0; s < Sets; ++s) {
        for (int g = 0; g < 4; ++g) {
            acc[s][2 * g] = vzip1q_f32(even[s][g], odd[s][g]);
            acc[s][2 * g + 1] = vzip2q_f32(even[s][g], odd[s][g]);
        }
    }
}

// The 64 values of matrix_set from C[0..31], in sixteen stores of four
// (the blocks the windowing loads): with v[0..7] = (C[16..31], C[0..15]) in
// fours, dest[0..15] = C[16..31]; dest[16..19] = (0, -v3[3], -v3[2],
// -v3[1]); then each block of four (16 + 4 g, g = 1..7) is lane 0 of one
// vector and lanes 3, 2, 1 of the one before it in v, negated;
// dest[48..63] = -C[0..15].
inline void store_values(float* dest, const float32x4_t (&acc)[8]) noexcept {
    const float32x4_t* w = acc;  // w[0..3] = C[0..15], w[4..7] = C[16..31]
    const float32x4_t v[8] = {w[4], w[5], w[6], w[7], w[0], w[1], w[2], w[3]};
    for (int g = 0; g < 4; ++g) vst1q_f32(dest + 4 * g, v[g]);
    vst1q_f32(dest + 16, first_of(vnegq_f32(turned(v[3])), vdupq_n_f32(0.0f)));
    for (int g = 1; g < 8; ++g) {
        const float32x4_t high = v[(12 - g) & 7];
        const float32x4_t low = v[(11 - g) & 7];
        vst1q_f32(dest + 16 + 4 * g, vnegq_f32(first_of(turned(low), high)));
    }
    for (int g = 0; g < 4; ++g) vst1q_f32(dest + 48 + 4 * g, vnegq_f32(w[g]));
}

}  // namespace

void matrix_set_neon(const float* samples, float* dest) noexcept {
    const float* const in[1] = {samples};
    float32x4_t acc[1][8];
    matrix_values<1>(in, acc);
    store_values(dest, acc[0]);
}

void matrix_set_pair_neon(const float* samples0, const float* samples1, float* dest0, float* dest1) noexcept {
    const float* const in[2] = {samples0, samples1};
    float32x4_t acc[2][8];
    matrix_values<2>(in, acc);
    store_values(dest0, acc[0]);
    store_values(dest1, acc[1]);
}

void window_set_neon(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    float32x4_t acc[8];
    window_sums(ring, position, acc);
    for (int g = 0; g < 4; ++g) vst1q_s16(out + 8 * g, pcm8(acc[2 * g], acc[2 * g + 1]));
}

void window_set_pair_neon(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept {
    float32x4_t left[8];
    float32x4_t right[8];
    window_sums(ring0, position, left);
    window_sums(ring1, position, right);
    for (int g = 0; g < 4; ++g) {
        int16x8x2_t lr;
        lr.val[0] = pcm8(left[2 * g], left[2 * g + 1]);
        lr.val[1] = pcm8(right[2 * g], right[2 * g + 1]);
        vst2q_s16(out + 16 * g, lr);
    }
}

}  // namespace kavomad2::precise::arm

#endif
