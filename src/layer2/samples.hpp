// Layer II sample codes of one granule, with degrouping of the grouped classes.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "kavomad2.h"
#include "common/frame_arrays.hpp"

namespace kavomad2::layer2 {

// Reciprocal arithmetic of one grouped class: 65536 / n^2 and 65536 / n
// rounded up, with n^2 and n.
struct degroup_row {
    std::int16_t recip_n2;
    std::int16_t n2;
    std::int16_t recip_n;
    std::int16_t n;
};

// Rows for 3, 5 and 9 levels.
inline constexpr std::array<degroup_row, 3> degroup_table{
    {{7282, 9, 21846, 3}, {2622, 25, 13108, 5}, {810, 81, 7282, 9}}};

// Grouped classes of a frame, [channel][subband]: 0 where the subband's codes
// are not grouped (or not coded), else 1 + the degroup_table row (1 for 3
// levels, 2 for 5, 3 for 9).
using group_rows = std::uint8_t[2][32];

// Splits a grouped code v (< 1024) into its three samples, least significant
// digit first, with 16-bit multiply-high and multiply-low steps only.
void degroup(std::int32_t v, const degroup_row& row, std::int32_t (&samples)[3]) noexcept;

// Splits the grouped codes of one granule in place: wherever groups[ch][sb]
// (ch < channels) is non-zero, sample_codes[0][ch][sb] holds a code below 1024
// on entry and samples 0, 1 and 2 of its degrouping are written to
// sample_codes[0..2][ch][sb]; every other element is left as it is.
void degroup_granule(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept;

// Reads one granule's code words in stream order: ungrouped codes go to
// sample_codes [sample][channel][subband] as they are, a grouped code to
// sample_codes [0][ch][sb] with its class in groups (0 elsewhere), for the
// degrouping to split.  Above the joint-stereo bound channel 1 receives
// channel 0's codes and classes; from the sblimit up codes and classes are 0.
void read_l2_codes(three_parts& sample_codes, group_rows& groups, const channel_rows& bit_alloc,
                   const decoder_state& state, bitstream::bit_reader& br) noexcept;

// Reads one granule's codes into sample_codes [sample][channel][subband]:
// read_l2_codes, then degroup_granule.
void read_l2_samples(three_parts& sample_codes, const channel_rows& bit_alloc, const decoder_state& state,
                     bitstream::bit_reader& br) noexcept;

}  // namespace kavomad2::layer2
