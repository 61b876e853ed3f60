// Layer I audio data: bit allocation, scale factors, and one set of samples at
// a time with its requantization.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "bitstream/code_reads.hpp"
#include "kavomad2.h"
#include "common/frame_arrays.hpp"

namespace kavomad2::layer1 {

// 4-bit fields, one per channel below the joint-stereo bound and one shared
// above it; STATUS_BAD_ALLOC at the first value 15, else 0.
std::int32_t read_l1_allocation(channel_rows& bit_alloc, const decoder_state& state,
                                bitstream::bit_reader& br) noexcept;

// A 6-bit index per allocated subband and channel into part 0 (63 where the
// allocation is 0); STATUS_BAD_SCALEFACTOR at the first 63, else 0.  Given
// index63, an index 63 does not stop the reading: it stays (it requantizes to
// silence), *index63 is set and the result is 0.
std::int32_t read_l1_scale_factors(const channel_rows& bit_alloc, three_parts& scale_index, const decoder_state& state,
                                   bitstream::bit_reader& br, bool* index63 = nullptr) noexcept;

// Codes of one set into sample_codes[0]; above the bound one code serves both channels.
void read_l1_samples(three_parts& sample_codes, const channel_rows& bit_alloc, const decoder_state& state,
                     bitstream::bit_reader& br) noexcept;

// One set into subband_samples set 0 (units of 2^-14; the final value wraps).
void requantize_l1(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                   const decoder_state& state, const three_parts& scale_index) noexcept;

}  // namespace kavomad2::layer1
