// Choice of the Layer II sample kernels in use, made once.
#include "layer2/kernels.hpp"
#include "layer2/requantize.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "common/x86/requant_apply_mmx.hpp"
#include "layer2/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
#include "bitstream/x86/code_reads_x86.hpp"
#include "common/x86/requant_apply.hpp"
#include "layer2/x86/kernels_x86.hpp"
#endif

namespace kavomad2::layer2 {

// The record is a compile-time constant with static storage, so the returned reference stays valid
// for the whole run.
const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &degroup_granule, &requantize_l2, &requantize_planned,
                               &bitstream::read_codes_scalar, &bitstream::read_codes16_scalar, &requantize_granule,
                               &plan_l2_frame};
    return k;
}

// Null means the level cannot be used, either because the availability check rejects it or because
// its case is not built in. A non-null result points to a static constant, so the caller has
// nothing to free.
const kernels* kernels_for(simd::level l) noexcept {
    if (!simd::level_available(l)) return nullptr;
    switch (l) {
        case simd::level::scalar: return &scalar_kernels();
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx: {
            // Only degrouping and requantization have MMX forms here; code reading and frame
            // planning stay with the scalar functions.
            static constexpr kernels k{"mmx", &x86::degroup_granule_mmx, &x86::requantize_l2_mmx,
                                       &kavomad2::x86::requantize_planned_mmx, &bitstream::read_codes_scalar,
                                       &bitstream::read_codes16_scalar, &x86::requantize_granule_mmx, &plan_l2_frame};
            return &k;
        }
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case simd::level::sse2: {
            static constexpr kernels k{"sse2", &x86::degroup_granule_sse2, &x86::requantize_l2_sse2,
                                       &kavomad2::x86::requantize_planned_sse2,
                                       &bitstream::read_codes_scalar, &bitstream::read_codes16_scalar,
                                       &x86::requantize_granule_sse2, &plan_l2_frame};
            return &k;
        }
        case simd::level::avx2: {
            // This is the one level that also replaces the code reads and the frame planner, so a
            // difference seen only here may come from those.
            static constexpr kernels k{"avx2", &x86::degroup_granule_avx2, &x86::requantize_l2_avx2,
                                       &kavomad2::x86::requantize_planned_avx2,
                                       &bitstream::x86::read_codes_bmi2, &bitstream::x86::read_codes16_bmi2,
                                       &x86::requantize_granule_avx2, &x86::plan_l2_frame_avx2};
            return &k;
        }
#endif
        default: return nullptr;
    }
}

// The choice runs on the first call. Initialization of a local static is thread-safe, so
// concurrent first calls still make one choice, and later calls return the same set.
const kernels& active_kernels() noexcept {
    static const kernels& chosen = simd::choose_kernels(&kernels_for, scalar_kernels());
    return chosen;
}

}  // namespace kavomad2::layer2
