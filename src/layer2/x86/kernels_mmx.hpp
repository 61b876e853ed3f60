// 32-bit x86 MMX Layer II kernel of the granule path, bit-exact with
// requantize_granule (granule.cpp).  It leaves the MMX state empty.
#pragma once

#include "layer2/granule.hpp"

namespace kavomad2::layer2::x86 {

void requantize_granule_mmx(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                            sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::layer2::x86
