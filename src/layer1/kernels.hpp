// The Layer I kernels of a kernel level (the record sits in the level's kernel
// context, dsp/dsp.hpp; layer1/kernels_for.hpp fills it): a set read and requantized in one pass from lanes
// planned once per frame (layer1/set_lanes.hpp).  The scalar kernels
// (plan_l1_lanes, decode_l1_set) define the results; every other
// implementation must match them bit for bit.
#pragma once

#include "layer1/set_lanes.hpp"

namespace kavomad2::layer1 {

// The kernels of the family, each as X(family, type, field, scalar reference)
// (the one list of them: see synth/kernels.hpp).
#define KAVOMAD2_LAYER1_KERNELS(X)                                          \
    X(layer1, plan_lanes_fn, plan_lanes, ::kavomad2::layer1::plan_l1_lanes) \
    X(layer1, decode_set_fn, decode_set, ::kavomad2::layer1::decode_l1_set)

struct kernels {
#define KAVOMAD2_KERNEL_FIELD(family, type, field, reference) type field;
    KAVOMAD2_LAYER1_KERNELS(KAVOMAD2_KERNEL_FIELD)
#undef KAVOMAD2_KERNEL_FIELD
};

}  // namespace kavomad2::layer1
