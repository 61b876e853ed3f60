// Layer II sample codes of one granule, with degrouping of the grouped classes.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "bitstream/code_reads.hpp"
#include "kavomad2.h"
#include "common/frame_arrays.hpp"
#include "layer2/kernels.hpp"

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
inline constexpr std::array<degroup_row, 3> degroup_table{{{7282, 9, 21846, 3}, {2622, 25, 13108, 5}, {810, 81, 7282, 9}}};

// Splits a grouped code v (< 1024) into its three samples, least significant
// digit first, with 16-bit multiply-high and multiply-low steps only.
void degroup(std::int32_t v, const degroup_row& row, std::int32_t (&samples)[3]) noexcept;

// Reads one granule's code words in stream order: ungrouped codes go to
// sample_codes [sample][channel][subband] as they are, a grouped code to
// sample_codes [0][ch][sb] with its class in groups (0 elsewhere), for the
// degrouping kernel to split.  Above the joint-stereo bound channel 1 receives
// channel 0's codes and classes; from the sblimit up codes and classes are 0.
void read_l2_codes(three_parts& sample_codes, group_rows& groups, const channel_rows& bit_alloc,
                   const decoder_state& state, bitstream::bit_reader& br) noexcept;

// The code words of every granule of a frame, in stream order, and their
// grouped classes (0 for the uncoded and ungrouped ones, every channel below
// the channel count): bitstream::read_codes with the plan then reads what
// read_l2_codes reads, and writes the same codes into the coded elements.
void plan_l2_reads(bitstream::code_plan& plan, group_rows& groups, const channel_rows& bit_alloc,
                   const decoder_state& state) noexcept;

// Reads one granule's codes into sample_codes [sample][channel][subband]:
// read_l2_codes, then the degrouping kernel in use.
void read_l2_samples(three_parts& sample_codes, const channel_rows& bit_alloc, const decoder_state& state,
                     bitstream::bit_reader& br) noexcept;

}  // namespace kavomad2::layer2
