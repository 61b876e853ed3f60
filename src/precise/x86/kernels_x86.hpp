// The x86 levels of the precise synthesis kernels.  Each function carries its
// own target attribute, so the files build for x86-64 and for 32-bit x86
// alike, and a level's functions run only where the processor has it.
#pragma once

#include <cstdint>

#include "common/simd.hpp"
#include "precise/kernels.hpp"

// Gives each x86 level its target attribute and declares its kernels over caller-owned buffers.
// Requantization turns codes into scaled float samples; a matrix kernel expands 32 samples into 64
// values, and a window kernel sums 16 weighted blocks of a ring into 32 outputs. The ring is the
// only state carried between calls, so its newest block must be stored before the windowing that
// reads it.
#define KAVOMAD2_PRECISE_SSE2 [[gnu::target("sse2")]]
#define KAVOMAD2_PRECISE_AVX2 [[gnu::target("avx2")]]
#define KAVOMAD2_PRECISE_AVX512 [[gnu::target("avx512f")]]

namespace kavomad2::precise::x86 {

// Clamps the block count to 0..4, then splits each grouped code by multiply-high reciprocals: with
// exact quotients, n = 3 and n2 = 9 turn code 14 into 2, 1, 1. The three results go to sets 64
// floats apart.
KAVOMAD2_PRECISE_SSE2 void requantize_granule_sse2(const bitstream::granule_codes& codes,
                                                   const layer2::granule_plan& plan, const float* factors,
                                                   float* sets) noexcept;
// Folds the inputs into 16 differences and 8 sum pairs first, so 384 products replace 1024. The 32
// results are then mirrored and negated into 64 values, with dest[16] set to +0.
KAVOMAD2_PRECISE_SSE2 void matrix_set_sse2(const float* samples, float* dest) noexcept;
KAVOMAD2_PRECISE_SSE2 void matrix_set_pair_sse2(const float* samples0, const float* samples1, float* dest0,
                                                float* dest1) noexcept;
// The first term uses position unmasked, so it must already lie within the ring; multiples of 64
// up to 960 keep all reads inside 1024 floats. At position 960, term 1 wraps to offset 32. Sums
// are clamped before rounding, and a NaN ends as -32768.
KAVOMAD2_PRECISE_SSE2 void window_set_sse2(const float* ring, std::int32_t position, std::int16_t* out) noexcept;
// Both rings share one position; out receives 64 values, ring0 at even indices and ring1 at odd
// ones.
KAVOMAD2_PRECISE_SSE2 void window_set_pair_sse2(const float* ring0, const float* ring1, std::int32_t position,
                                                std::int16_t* out) noexcept;

KAVOMAD2_PRECISE_AVX2 void requantize_granule_avx2(const bitstream::granule_codes& codes,
                                                   const layer2::granule_plan& plan, const float* factors,
                                                   float* sets) noexcept;
KAVOMAD2_PRECISE_AVX2 void matrix_set_avx2(const float* samples, float* dest) noexcept;
KAVOMAD2_PRECISE_AVX2 void matrix_set_pair_avx2(const float* samples0, const float* samples1, float* dest0,
                                                float* dest1) noexcept;
// Packing leaves outputs in the order 0-3, 8-11, 4-7, 12-15, so a permutation must swap the middle
// quarters.
KAVOMAD2_PRECISE_AVX2 void window_set_avx2(const float* ring, std::int32_t position, std::int16_t* out) noexcept;
KAVOMAD2_PRECISE_AVX2 void window_set_pair_avx2(const float* ring0, const float* ring1, std::int32_t position,
                                                std::int16_t* out) noexcept;

// The wide arithmetic (wide_body.inc).
KAVOMAD2_PRECISE_SSE2 void wide_matrix_sse2(const double* samples, double* block) noexcept;
KAVOMAD2_PRECISE_SSE2 void wide_matrix_pair_sse2(const double* samples0, const double* samples1, double* block0,
                                                 double* block1) noexcept;
KAVOMAD2_PRECISE_SSE2 void wide_window_sse2(const double* ring, std::int32_t block, double* sums) noexcept;
KAVOMAD2_PRECISE_SSE2 void store_s24_sse2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_SSE2 void store_s24_32_sse2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_SSE2 void store_s32_sse2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_SSE2 void store_f32_sse2(const double* sums, std::int32_t count, void* out) noexcept;

KAVOMAD2_PRECISE_AVX2 void wide_matrix_avx2(const double* samples, double* block) noexcept;
KAVOMAD2_PRECISE_AVX2 void wide_matrix_pair_avx2(const double* samples0, const double* samples1, double* block0,
                                                 double* block1) noexcept;
KAVOMAD2_PRECISE_AVX2 void wide_window_avx2(const double* ring, std::int32_t block, double* sums) noexcept;
KAVOMAD2_PRECISE_AVX2 void store_s24_avx2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_AVX2 void store_s24_32_avx2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_AVX2 void store_s32_avx2(const double* sums, std::int32_t count, void* out) noexcept;
KAVOMAD2_PRECISE_AVX2 void store_f32_avx2(const double* sums, std::int32_t count, void* out) noexcept;

#if defined(KAVOMAD2_SIMD_X86_64)
// (the synthesis only: the avx512 level keeps the AVX2 requantization)
KAVOMAD2_PRECISE_AVX512 void matrix_set_avx512(const float* samples, float* dest) noexcept;
KAVOMAD2_PRECISE_AVX512 void matrix_set_pair_avx512(const float* samples0, const float* samples1, float* dest0,
                                                    float* dest1) noexcept;
// The window table is read with aligned loads and must sit on a 64-byte boundary; ring and out
// need not.
KAVOMAD2_PRECISE_AVX512 void window_set_avx512(const float* ring, std::int32_t position, std::int16_t* out) noexcept;
// The left value is masked to 16 bits, or its sign bits would overwrite the right: left -1 and
// right 2 give 0x0002FFFF.
KAVOMAD2_PRECISE_AVX512 void window_set_pair_avx512(const float* ring0, const float* ring1, std::int32_t position,
                                                    std::int16_t* out) noexcept;
#endif

}  // namespace kavomad2::precise::x86
