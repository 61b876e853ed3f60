// The Layer II sample kernels behind one seam: degrouping of a granule's
// grouped codes and requantization of a granule into subband samples.  The
// scalar kernels (degroup_granule in samples.cpp, requantize_l2 in
// requantize.cpp) define the results; every other implementation must match
// them bit for bit.  The choice is made once, into an immutable table.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/code_reads.hpp"
#include "common/frame_arrays.hpp"
#include "common/requant_plan.hpp"
#include "common/simd.hpp"
#include "layer2/granule.hpp"
#include "layer2/requant_tables.hpp"

namespace kavomad2::layer2 {

// Grouped classes of a frame, [channel][subband]: 0 where the subband's codes
// are not grouped (or not coded), else 1 + the degroup_table row (1 for 3
// levels, 2 for 5, 3 for 9).
using group_rows = std::uint8_t[2][32];

// Splits the grouped codes of one granule in place: wherever groups[ch][sb]
// (ch < channels) is non-zero, sample_codes[0][ch][sb] holds a code below 1024
// on entry and samples 0, 1 and 2 of its degrouping are written to
// sample_codes[0..2][ch][sb]; every other element is left as it is.
using degroup_fn = void (*)(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept;

// requantize_granule (granule.hpp) and its equals.
using granule_fn = void (*)(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                            sample_sets& subband_samples) noexcept;

// requantize_l2 (requantize.hpp) and its equals.
using requantize_fn = void (*)(const three_parts& sample_codes, const channel_rows& bit_alloc,
                               sample_sets& subband_samples, const std::uint32_t (&requant_desc)[32][16],
                               const channel_rows& scale_slice, std::int32_t channel_count, std::int32_t sblimit,
                               const std::array<std::int32_t, 17>& d_table,
                               const std::array<scale_row, 17>& scale_table) noexcept;

// plan_l2_frame (granule.hpp) and its equals.
using plan_frame_fn = bool (*)(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                               const three_parts& scale_index, const decoder_state& state,
                               std::int32_t zero_to) noexcept;

struct kernels {
    const char* name;
    degroup_fn degroup_granule;
    requantize_fn requantize_l2;
    // The same requantization from a plan (layer2/requant_prep.hpp), which the
    // frame driver makes once per scale-factor part.
    requant_apply_fn requantize_planned;
    // The planned code words of a set or granule (bitstream/code_reads.hpp).
    bitstream::read_codes_fn read_codes;
    // The granule path of the frame driver (granule.hpp): the 16-bit code
    // reads of a granule and the kernel that degroups and requantizes them.
    bitstream::read_codes16_fn read_codes16;
    granule_fn requantize_granule;
    // The frame plan of the granule path: the reads and the lane constants.
    plan_frame_fn plan_frame;
};

// The plain reference kernels.
const kernels& scalar_kernels() noexcept;

// The kernels of a level, or null when the level is not available.
const kernels* kernels_for(simd::level l) noexcept;

// The kernels in use, chosen once (see common/simd.hpp).
const kernels& active_kernels() noexcept;

// Scalar reference degrouping (samples.cpp).
void degroup_granule(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept;

}  // namespace kavomad2::layer2
