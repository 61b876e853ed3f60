// x86-64 Layer I requantization kernels, bit-exact with requantize_l1
// (layer1.cpp).  The AVX2 one may only be called when the processor has AVX2.
#pragma once

#include "layer1/kernels.hpp"
#include "layer1/set_lanes.hpp"

namespace kavomad2::layer1::x86 {

void requantize_l1_sse2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const decoder_state& state, const three_parts& scale_index) noexcept;
void requantize_l1_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const decoder_state& state, const three_parts& scale_index) noexcept;

void plan_l1_lanes_avx2(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                        const decoder_state& state) noexcept;
void decode_l1_set_avx2(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept;

}  // namespace kavomad2::layer1::x86
