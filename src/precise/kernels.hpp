// The precise synthesis kernels behind one seam.
//
// Single-precision arithmetic in one fixed order of operations: every product
// is rounded on its own (no fused multiply-add anywhere: these files are
// built with -ffp-contract=off) and every sum is formed term by term in the
// order the scalar kernels below give.  The SIMD kernels vectorise across
// independent outputs only (the 32 matrixed values, the 32 output samples),
// each lane doing exactly the scalar's operations in the scalar's order, so
// every level gives the scalar's result bit for bit.  The result depends on
// the rounding mode, so the driver runs the kernels under a precise_fp_scope
// (round to nearest).  The kernel context (dsp/dsp.hpp) holds one record per
// level; precise/kernels_for.hpp fills it.
#pragma once

#include <cstdint>

#include "bitstream/code_reads.hpp"

namespace kavomad2::layer2 {
struct granule_plan;
}  // namespace kavomad2::layer2

namespace kavomad2::precise {

// Requantizes one Layer II granule: the 16-bit codes of the frame's reads
// and granule plan (layer2/granule.hpp) into sets (float [3 sets][2][32],
// element 64 s + 32 ch + sb), with factors[16 b + L] the factor of lane L of
// block b for the granule's scale-factor part (precise/requantize.hpp).
// Every lane is degrouped as the 16-bit kernel does (the identity where its
// row is zero), its level index left-justified by the lane's multiplier (u,
// the low half of the product), t = u - 32768 + D formed exactly in 32 bits,
// and t x factor stored at its element of each set.  Elements the plan's
// blocks do not cover are not written.  Equal to requantize_l2 on what
// read_l2_samples reads.
using granule_fn = void (*)(const bitstream::granule_codes& codes, const layer2::granule_plan& plan,
                            const float* factors, float* sets) noexcept;

// Matrixes 32 subband samples (full scale 1.0) into dest[0..63], the 64
// matrixed values of the set, newest ring block.
using matrix_fn = void (*)(const float* samples, float* dest) noexcept;

// Two independent sets at once (both channels of a set): matrix_fn on
// (samples0, dest0) and on (samples1, dest1).
using matrix_pair_fn = void (*)(const float* samples0, const float* samples1, float* dest0, float* dest1) noexcept;

// Windows a ring whose newest values start at position (a multiple of 64)
// into 32 PCM samples: rounded to nearest (ties to even), saturated to 16 bits.
using window_fn = void (*)(const float* ring, std::int32_t position, std::int16_t* out) noexcept;

// Both channels of a set: ring0 into out[2p], ring1 into out[2p + 1], as
// window_fn gives them.
using window_pair_fn = void (*)(const float* ring0, const float* ring1, std::int32_t position,
                                std::int16_t* out) noexcept;

// The kernels of the family, each as X(family, type, field, scalar reference)
// (the one list of them: see synth/kernels.hpp).
#define KAVOMAD2_PRECISE_KERNELS(X)                                                     \
    X(precise, granule_fn, requantize_granule, ::kavomad2::precise::requantize_granule) \
    X(precise, matrix_fn, matrix_set, ::kavomad2::precise::matrix_set)                  \
    X(precise, matrix_pair_fn, matrix_set_pair, ::kavomad2::precise::matrix_set_pair)   \
    X(precise, window_fn, window_set, ::kavomad2::precise::window_set)                  \
    X(precise, window_pair_fn, window_set_pair, ::kavomad2::precise::window_set_pair)

struct kernels {
#define KAVOMAD2_KERNEL_FIELD(family, type, field, reference) type field;
    KAVOMAD2_PRECISE_KERNELS(KAVOMAD2_KERNEL_FIELD)
#undef KAVOMAD2_KERNEL_FIELD
    // the kernels use SSE arithmetic (whose rounding MXCSR governs), besides
    // whatever the compiler makes of the scalar code
    bool uses_sse;
};

// The reference kernels.
void requantize_granule(const bitstream::granule_codes& codes, const layer2::granule_plan& plan, const float* factors,
                        float* sets) noexcept;
void matrix_set(const float* samples, float* dest) noexcept;
void matrix_set_pair(const float* samples0, const float* samples1, float* dest0, float* dest1) noexcept;
void window_set(const float* ring, std::int32_t position, std::int16_t* out) noexcept;
void window_set_pair(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept;

// A window sum in PCM units to a 16-bit sample: clamped to -32768..32767 in
// the form of the SIMD max and min instructions (v > lo ? v : lo, then
// v < hi ? v : hi, so that a NaN, which no decoded stream can make but a
// corrupted history could hold, gives -32768 at every level), then rounded to
// nearest, ties to even, by adding and taking away 1.5 x 2^23 (the sum's
// fraction bits fall off at the addition; exact for |v| < 2^22), then
// converted (exactly: the value is an integer).
inline std::int16_t to_pcm(float v) noexcept {
    v = v > -32768.0f ? v : -32768.0f;
    v = v < 32767.0f ? v : 32767.0f;
    const float r = (v + 12582912.0f) - 12582912.0f;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(r));
}

}  // namespace kavomad2::precise
