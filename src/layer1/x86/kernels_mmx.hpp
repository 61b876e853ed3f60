// 32-bit x86 MMX Layer I requantization, bit-exact with requantize_l1
// (layer1.cpp).  It leaves the MMX state empty.
#pragma once

#include "layer1/kernels.hpp"

namespace kavomad2::layer1::x86 {

void requantize_l1_mmx(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                       const decoder_state& state, const three_parts& scale_index) noexcept;

}  // namespace kavomad2::layer1::x86
