// The Layer I requantization kernel behind one seam.  The scalar kernel
// (requantize_l1 in layer1.cpp) defines the results; every other
// implementation must match it bit for bit.  The choice is made once.
#pragma once

#include <cstdint>

#include "bitstream/code_reads.hpp"
#include "common/frame_arrays.hpp"
#include "common/requant_plan.hpp"
#include "common/simd.hpp"
#include "kavomad2.h"
#include "layer1/set_lanes.hpp"

namespace kavomad2::layer1 {

// requantize_l1 (layer1.hpp) and its equals: one set into subband_samples set 0.
using requantize_fn = void (*)(const three_parts& sample_codes, const channel_rows& bit_alloc,
                               sample_sets& subband_samples, const decoder_state& state,
                               const three_parts& scale_index) noexcept;

struct kernels {
    const char* name;
    requantize_fn requantize_l1;
    // The same requantization from a plan (layer1/requant_prep.hpp), which the
    // frame driver makes once per frame.
    requant_apply_fn requantize_planned;
    // The planned code words of a set or granule (bitstream/code_reads.hpp).
    bitstream::read_codes_fn read_codes;
    // A set read and requantized in one pass (layer1/set_lanes.hpp), or null
    // where the level has none (the driver then reads and requantizes apart).
    decode_set_fn decode_set;
    // plan_l1_lanes and its equals (where decode_set is not null).
    plan_lanes_fn plan_lanes;
};

const kernels& scalar_kernels() noexcept;
const kernels* kernels_for(simd::level l) noexcept;
const kernels& active_kernels() noexcept;

}  // namespace kavomad2::layer1
