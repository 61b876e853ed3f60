// The MMX kernel of the planned requantization, bit-exact with
// requantize_planned (common/requant_plan.cpp).  It leaves the MMX state empty.
#pragma once

#include "common/requant_plan.hpp"

namespace kavomad2::x86 {

void requantize_planned_mmx(const three_parts& sample_codes, const requant_plan& plan,
                            sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::x86
