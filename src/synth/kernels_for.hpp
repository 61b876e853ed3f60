// The synthesis kernels of each level: the scalar reference of every
// kernel first, then the level's own in their places, so no entry is ever
// null.  MMX, SSE2 and AVX2 each have every synthesis kernel.
#pragma once

#include "common/simd.hpp"
#include "synth/kernels.hpp"
#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "synth/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
#include "synth/x86/kernels_x86.hpp"
#endif

namespace kavomad2::synth {

// Every kernel of the list as its scalar reference.
inline constexpr kernels reference_kernels{
#define KAVOMAD2_KERNEL_REFERENCE(family, type, field, reference) .field = &reference,
    KAVOMAD2_SYNTH_KERNELS(KAVOMAD2_KERNEL_REFERENCE)
#undef KAVOMAD2_KERNEL_REFERENCE
};

// The record of a level (the reference for a level the build does not hold).
constexpr kernels kernels_for(simd::level l) noexcept {
    kernels k = reference_kernels;
    switch (l) {
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx:
            k.matrix_set_pair = &x86::matrix_set_pair_mmx;
            k.window_set_pair = &x86::window_set_pair_mmx;
            k.window_set_two = &window_set_two_with<&x86::window_set_mmx>;
            break;
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case simd::level::sse2:
            k.matrix_set_pair = &x86::matrix_set_pair_sse2;
            k.window_set_pair = &x86::window_set_pair_sse2;
            k.window_set_two = &window_set_two_with<&x86::window_set_sse2>;
            break;
        case simd::level::avx2:
        case simd::level::avx512:  // (no kernels of its own here)
            k.matrix_set_pair = &x86::matrix_set_pair_avx2;
            k.window_set_pair = &x86::window_set_pair_avx2;
            k.window_set_two = &x86::window_set_two_avx2;
            break;
#endif
        default: break;
    }
    return k;
}

}  // namespace kavomad2::synth
