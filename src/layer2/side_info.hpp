// Layer II bit allocation, scale factor selection information and scale factors.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "kavomad2.h"
#include "common/frame_arrays.hpp"

namespace kavomad2::layer2 {

// Allocation fields of every subband below sblimit; one shared field per
// subband from the joint-stereo bound up; 0 from sblimit to 31.
void read_l2_allocation(channel_rows& bit_alloc, const decoder_state& state, bitstream::bit_reader& br) noexcept;

// scfsi and scale factors; STATUS_BAD_SCALEFACTOR when a subband and channel
// holds index 63 (checked after all of its fields are read), else 0.  Given
// index63, an index 63 does not stop the reading: it stays in scale_index (it
// requantizes to silence), *index63 is set and the result is 0.
std::int32_t read_l2_scale_factors(channel_rows& scfsi, const channel_rows& bit_alloc, three_parts& scale_index,
                                   const decoder_state& state, bitstream::bit_reader& br,
                                   bool* index63 = nullptr) noexcept;

}  // namespace kavomad2::layer2
