// The precise kernels of each level: the scalar reference of every
// kernel first, then the level's own in their places, so no entry is ever
// null.  SSE2 and AVX2 have every kernel but the channel mix of the 16-bit
// output (window_set_mix, for a selection only); AVX-512 its own synthesis
// kernels and the AVX2 requantization and wide kernels; NEON (aarch64) its
// synthesis kernels; MMX and 32-bit ARM's NEON level keep the scalar ones.
#pragma once

#include "common/simd.hpp"
#include "precise/kernels.hpp"
#if defined(KAVOMAD2_SIMD_X86_SSE)
#include "precise/x86/kernels_x86.hpp"
#endif
#if defined(KAVOMAD2_SIMD_NEON64)
#include "precise/arm/kernels_neon.hpp"
#endif

namespace kavomad2::precise {

// Every kernel of the list as its scalar reference.
inline constexpr kernels reference_kernels{
#define KAVOMAD2_KERNEL_REFERENCE(family, type, field, reference) .field = &reference,
    KAVOMAD2_PRECISE_KERNELS(KAVOMAD2_KERNEL_REFERENCE)
#undef KAVOMAD2_KERNEL_REFERENCE
        .uses_sse = false,
};

// The record of a level (the reference for a level the build does not hold).
constexpr kernels kernels_for(simd::level l) noexcept {
    kernels k = reference_kernels;
    switch (l) {
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case simd::level::sse2:
            k.requantize_granule = &x86::requantize_granule_sse2;
            k.matrix_set = &x86::matrix_set_sse2;
            k.matrix_set_pair = &x86::matrix_set_pair_sse2;
            k.window_set = &x86::window_set_sse2;
            k.window_set_pair = &x86::window_set_pair_sse2;
            k.wide_matrix = &x86::wide_matrix_sse2;
            k.wide_matrix_pair = &x86::wide_matrix_pair_sse2;
            k.wide_window = &x86::wide_window_sse2;
            k.store_s24 = &x86::store_s24_sse2;
            k.store_s24_32 = &x86::store_s24_32_sse2;
            k.store_s32 = &x86::store_s32_sse2;
            k.store_f32 = &x86::store_f32_sse2;
            k.uses_sse = true;
            break;
        case simd::level::avx2:
            k.requantize_granule = &x86::requantize_granule_avx2;
            k.matrix_set = &x86::matrix_set_avx2;
            k.matrix_set_pair = &x86::matrix_set_pair_avx2;
            k.window_set = &x86::window_set_avx2;
            k.window_set_pair = &x86::window_set_pair_avx2;
            k.wide_matrix = &x86::wide_matrix_avx2;
            k.wide_matrix_pair = &x86::wide_matrix_pair_avx2;
            k.wide_window = &x86::wide_window_avx2;
            k.store_s24 = &x86::store_s24_avx2;
            k.store_s24_32 = &x86::store_s24_32_avx2;
            k.store_s32 = &x86::store_s32_avx2;
            k.store_f32 = &x86::store_f32_avx2;
            k.uses_sse = true;
            break;
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case simd::level::avx512:
            k = kernels_for(simd::level::avx2);
            k.matrix_set = &x86::matrix_set_avx512;
            k.matrix_set_pair = &x86::matrix_set_pair_avx512;
            k.window_set = &x86::window_set_avx512;
            k.window_set_pair = &x86::window_set_pair_avx512;
            break;
#endif
#if defined(KAVOMAD2_SIMD_NEON64)
        case simd::level::neon:
            k.matrix_set = &arm::matrix_set_neon;
            k.matrix_set_pair = &arm::matrix_set_pair_neon;
            k.window_set = &arm::window_set_neon;
            k.window_set_pair = &arm::window_set_pair_neon;
            break;
#endif
        default: break;
    }
    return k;
}

}  // namespace kavomad2::precise
