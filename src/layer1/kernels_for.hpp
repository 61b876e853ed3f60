// The Layer I kernels of each level: the scalar reference of every
// kernel first, then the level's own in their places, so no entry is ever
// null.  SSE2 and AVX2 have both kernels; MMX keeps the scalar ones.
#pragma once

#include "common/simd.hpp"
#include "layer1/kernels.hpp"
#if defined(KAVOMAD2_SIMD_X86_SSE)
#include "layer1/x86/kernels_x86.hpp"
#endif

namespace kavomad2::layer1 {

// Every kernel of the list as its scalar reference.
inline constexpr kernels reference_kernels{
#define KAVOMAD2_KERNEL_REFERENCE(family, type, field, reference) .field = &reference,
    KAVOMAD2_LAYER1_KERNELS(KAVOMAD2_KERNEL_REFERENCE)
#undef KAVOMAD2_KERNEL_REFERENCE
};

// The record of a level (the reference for a level the build does not hold).
constexpr kernels kernels_for(simd::level l) noexcept {
    kernels k = reference_kernels;
    switch (l) {
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case simd::level::sse2:
            k.plan_lanes = &x86::plan_l1_lanes_sse2;
            k.decode_set = &x86::decode_l1_set_sse2;
            break;
        case simd::level::avx2:
        case simd::level::avx512:  // (no kernels of its own here)
            k.plan_lanes = &x86::plan_l1_lanes_avx2;
            k.decode_set = &x86::decode_l1_set_avx2;
            break;
#endif
        default: break;
    }
    return k;
}

}  // namespace kavomad2::layer1
