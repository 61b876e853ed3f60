// x86-64 Layer II kernels of the granule path, bit-exact with plan_l2_frame
// and requantize_granule (granule.cpp).  The AVX2 ones may only be called when
// the processor has AVX2 (the kernel context checks).
#pragma once

#include "layer2/granule.hpp"

namespace kavomad2::layer2::x86 {

// plan_l2_frame (granule.hpp) with the same results.
bool plan_l2_frame_avx2(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                        const three_parts& scale_index, const decoder_state& state, std::int32_t zero_to) noexcept;

void requantize_granule_sse2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                             sample_sets& subband_samples) noexcept;
void requantize_granule_avx2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                             sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::layer2::x86
