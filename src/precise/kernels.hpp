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

// The mean of both channels: window_set_pair's two sums of each sample added
// and halved in single precision, then rounded as to_pcm rounds.
using window_mix_fn = void (*)(const float* ring0, const float* ring1, std::int32_t position,
                               std::int16_t* out) noexcept;

// ---- the wide arithmetic (the formats beyond 16 bits: precise/wide_tables.hpp)
// Double precision, in one fixed order as the scalar kernels give it, no
// fused operation; the SIMD kernels vectorise across independent outputs.

// Matrixes 32 subband samples (full scale 1.0) into the 32 values C[0..31]
// of a wide ring block (the matrixing of matrix_fn, in double with double
// cosines; the 64 matrixed values follow from them by sign and mirror).
using wide_matrix_fn = void (*)(const double* samples, double* block) noexcept;
// Both channels of a set: wide_matrix_fn on (samples0, block0) and (samples1, block1).
using wide_matrix_pair_fn = void (*)(const double* samples0, const double* samples1, double* block0,
                                     double* block1) noexcept;
// The 32 window sums (units of the 16-bit PCM) of a wide ring (wide::kRingValues
// doubles) whose newest block is `block` (0..15), in the lanes and order of
// wide::window_lanes.
using wide_window_fn = void (*)(const double* ring, std::int32_t block, double* sums) noexcept;
// count window sums to samples of a format at out (any alignment): s24
// (packed), s24 in 32 bits, s32, f32 (precise/wide_tables.hpp scales).
using wide_store_fn = void (*)(const double* sums, std::int32_t count, void* out) noexcept;

// The kernels of the family, each as X(family, type, field, scalar reference)
// (the one list of them: see synth/kernels.hpp).
#define KAVOMAD2_PRECISE_KERNELS(X)                                                          \
    X(precise, granule_fn, requantize_granule, ::kavomad2::precise::requantize_granule)      \
    X(precise, matrix_fn, matrix_set, ::kavomad2::precise::matrix_set)                       \
    X(precise, matrix_pair_fn, matrix_set_pair, ::kavomad2::precise::matrix_set_pair)        \
    X(precise, window_fn, window_set, ::kavomad2::precise::window_set)                       \
    X(precise, window_pair_fn, window_set_pair, ::kavomad2::precise::window_set_pair)        \
    X(precise, window_mix_fn, window_set_mix, ::kavomad2::precise::window_set_mix)           \
    X(precise, wide_matrix_fn, wide_matrix, ::kavomad2::precise::wide_matrix)                \
    X(precise, wide_matrix_pair_fn, wide_matrix_pair, ::kavomad2::precise::wide_matrix_pair) \
    X(precise, wide_window_fn, wide_window, ::kavomad2::precise::wide_window)                \
    X(precise, wide_store_fn, store_s24, ::kavomad2::precise::store_s24)                     \
    X(precise, wide_store_fn, store_s24_32, ::kavomad2::precise::store_s24_32)               \
    X(precise, wide_store_fn, store_s32, ::kavomad2::precise::store_s32)                     \
    X(precise, wide_store_fn, store_f32, ::kavomad2::precise::store_f32)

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
void window_set_mix(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept;
void wide_matrix(const double* samples, double* block) noexcept;
void wide_matrix_pair(const double* samples0, const double* samples1, double* block0, double* block1) noexcept;
void wide_window(const double* ring, std::int32_t block, double* sums) noexcept;
void store_s24(const double* sums, std::int32_t count, void* out) noexcept;
void store_s24_32(const double* sums, std::int32_t count, void* out) noexcept;
void store_s32(const double* sums, std::int32_t count, void* out) noexcept;
void store_f32(const double* sums, std::int32_t count, void* out) noexcept;

// A window sum (units of the 16-bit PCM) to a 24-bit or 32-bit integer:
// scaled (exactly), clamped as to_pcm clamps, rounded to nearest, ties to
// even, by the addition and subtraction of 1.5 x 2^52, converted.
inline std::int32_t to_s24(double v) noexcept {
    v = v * 256.0;
    v = v > -8388608.0 ? v : -8388608.0;
    v = v < 8388607.0 ? v : 8388607.0;
    return static_cast<std::int32_t>((v + 6755399441055744.0) - 6755399441055744.0);
}
inline std::int32_t to_s32(double v) noexcept {
    v = v * 65536.0;
    v = v > -2147483648.0 ? v : -2147483648.0;
    v = v < 2147483647.0 ? v : 2147483647.0;
    return static_cast<std::int32_t>((v + 6755399441055744.0) - 6755399441055744.0);
}
// ... and to a float of full scale 1.0 (scaled exactly, one rounding, not clipped).
inline float to_f32(double v) noexcept { return static_cast<float>(v * (1.0 / 32768.0)); }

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
