// The Layer I kernels of a kernel level (the record sits in the level's kernel
// context, dsp/dsp.hpp): a set read and requantized in one pass from lanes
// planned once per frame (layer1/set_lanes.hpp).  The scalar kernels
// (plan_l1_lanes, decode_l1_set) define the results; every other
// implementation must match them bit for bit.
#pragma once

#include "layer1/set_lanes.hpp"

namespace kavomad2::layer1 {

struct kernels {
    plan_lanes_fn plan_lanes;
    decode_set_fn decode_set;
};

}  // namespace kavomad2::layer1
