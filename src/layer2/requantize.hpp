// Layer II requantization of one granule into three sets of 16-bit subband
// samples (units of 2^-14).
#pragma once

#include <array>
#include <cstdint>

#include "common/frame_arrays.hpp"
#include "common/requant_tables.hpp"

namespace kavomad2::layer2 {

// Writes subbands 0 .. W - 1 (W = sblimit rounded up to a multiple of 4) of every
// channel below channel_count in all three sets, and zeros up to subband 19
// when W is below 20.  scale_slice is the [2][32] part of scale_index for the
// granule.  The final value wraps to 16 bits.
void requantize_l2(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                   const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                   std::int32_t channel_count, std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                   const std::array<scale_row, 17>& scale_table) noexcept;

}  // namespace kavomad2::layer2
