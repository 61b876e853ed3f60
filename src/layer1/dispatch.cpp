// Choice of the Layer I requantization kernel in use, made once.
#include "layer1/kernels.hpp"
#include "layer1/layer1.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "common/x86/requant_apply_mmx.hpp"
#include "layer1/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
#include "bitstream/x86/code_reads_x86.hpp"
#include "common/x86/requant_apply.hpp"
#include "layer1/x86/kernels_x86.hpp"
#endif

namespace kavomad2::layer1 {

// The record is a static constant, so the returned reference stays valid for the whole run.
const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &requantize_l1, &requantize_planned, &bitstream::read_codes_scalar,
                               &decode_l1_set, &plan_l1_lanes};
    return k;
}

const kernels* kernels_for(simd::level l) noexcept {
    // Tested first, so that no kernel is handed out that this processor cannot run.
    if (!simd::level_available(l)) return nullptr;
    switch (l) {
        case simd::level::scalar: return &scalar_kernels();
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx: {
            // The last two entries are null, so nothing may be called through them in this record;
            // the code reads stay scalar.
            static constexpr kernels k{"mmx", &x86::requantize_l1_mmx, &kavomad2::x86::requantize_planned_mmx,
                                       &bitstream::read_codes_scalar, nullptr, nullptr};
            return &k;
        }
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case simd::level::sse2: {
            static constexpr kernels k{"sse2", &x86::requantize_l1_sse2, &kavomad2::x86::requantize_planned_sse2,
                                       &bitstream::read_codes_scalar, nullptr, nullptr};
            return &k;
        }
        case simd::level::avx2: {
            static constexpr kernels k{"avx2", &x86::requantize_l1_avx2, &kavomad2::x86::requantize_planned_avx2,
                                       &bitstream::x86::read_codes_bmi2, &x86::decode_l1_set_avx2, &x86::plan_l1_lanes_avx2};
            return &k;
        }
#endif
        // Also reached by an available level whose case is not compiled in here.
        default: return nullptr;
    }
}

const kernels& active_kernels() noexcept {
    // The choice runs on the first call only, and C++ makes this initialization thread-safe. The
    // selector gets kernels_for as its lookup and the scalar record as an argument beside it;
    // later calls return the same reference.
    static const kernels& chosen = simd::choose_kernels(&kernels_for, scalar_kernels());
    return chosen;
}

}  // namespace kavomad2::layer1
