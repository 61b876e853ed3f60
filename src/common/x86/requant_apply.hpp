// x86-64 kernels of the planned requantization, bit-exact with
// requantize_planned (common/requant_plan.cpp).  The AVX2 one may only be
// called when the processor has AVX2.
#pragma once

#include "common/requant_plan.hpp"

namespace kavomad2::x86 {

void requantize_planned_sse2(const three_parts& sample_codes, const requant_plan& plan,
                             sample_sets& subband_samples) noexcept;
void requantize_planned_avx2(const three_parts& sample_codes, const requant_plan& plan,
                             sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::x86
