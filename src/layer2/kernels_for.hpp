// The Layer II kernels of each level: the scalar reference of every
// kernel first, then the level's own in their places, so no entry is ever
// null.  MMX and SSE2 have the granule kernel (the frame plan and the code reads
// stay scalar); AVX2 has every kernel (the code reads by gathers).
#pragma once

#include "common/simd.hpp"
#include "layer2/kernels.hpp"
#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "layer2/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
#include "bitstream/x86/code_reads_x86.hpp"
#include "layer2/x86/kernels_x86.hpp"
#endif

namespace kavomad2::layer2 {

// Every kernel of the list as its scalar reference.
inline constexpr kernels reference_kernels{
#define KAVOMAD2_KERNEL_REFERENCE(family, type, field, reference) .field = &reference,
    KAVOMAD2_LAYER2_KERNELS(KAVOMAD2_KERNEL_REFERENCE)
#undef KAVOMAD2_KERNEL_REFERENCE
};

// The record of a level (the reference for a level the build does not hold).
constexpr kernels kernels_for(simd::level l) noexcept {
    kernels k = reference_kernels;
    switch (l) {
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx: k.requantize_granule = &x86::requantize_granule_mmx; break;
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case simd::level::sse2: k.requantize_granule = &x86::requantize_granule_sse2; break;
        case simd::level::avx2:
        case simd::level::avx512:  // (no kernels of its own here)
            k.plan_frame = &x86::plan_l2_frame_avx2;
            k.read_codes16 = &bitstream::x86::read_codes16_avx2;
            k.requantize_granule = &x86::requantize_granule_avx2;
            break;
#endif
        default: break;
    }
    return k;
}

}  // namespace kavomad2::layer2
