// x86-64 Layer II sample kernels, bit-exact with degroup_granule (samples.cpp)
// and requantize_l2 (requantize.cpp).  The AVX2 ones may only be called when
// the processor has AVX2 (the dispatch checks).
#pragma once

#include "layer2/kernels.hpp"

namespace kavomad2::layer2::x86 {

void degroup_granule_sse2(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept;
void degroup_granule_avx2(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept;

void requantize_l2_sse2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                        std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                        const std::array<scale_row, 17>& scale_table) noexcept;
void requantize_l2_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                        const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                        std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                        const std::array<scale_row, 17>& scale_table) noexcept;

// plan_l2_frame (granule.hpp) with the same results.
bool plan_l2_frame_avx2(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                        const three_parts& scale_index, const decoder_state& state, std::int32_t zero_to) noexcept;

void requantize_granule_sse2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                             sample_sets& subband_samples) noexcept;
void requantize_granule_avx2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                             sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::layer2::x86
