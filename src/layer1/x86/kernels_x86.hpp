// x86-64 Layer I kernels, bit-exact with plan_l1_lanes and decode_l1_set
// (layer1.cpp).  They may only be called when the processor has AVX2.
#pragma once

#include "layer1/set_lanes.hpp"

namespace kavomad2::layer1::x86 {

void plan_l1_lanes_avx2(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                        const decoder_state& state) noexcept;
void decode_l1_set_avx2(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept;

}  // namespace kavomad2::layer1::x86
