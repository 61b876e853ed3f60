// The Layer II kernels of a kernel level (the record sits in the level's
// kernel context, dsp/dsp.hpp; layer2/kernels_for.hpp fills it): the granule path of the frame driver
// (layer2/granule.hpp), a frame plan, the 16-bit code reads of a granule and
// the kernel that degroups and requantizes them.  The scalar kernels
// (plan_l2_frame, read_codes16_scalar, requantize_granule) define the results;
// every other implementation must match them bit for bit.
#pragma once

#include <cstdint>

#include "bitstream/code_reads.hpp"
#include "common/frame_arrays.hpp"
#include "kavomad2.h"
#include "layer2/granule.hpp"

namespace kavomad2::layer2 {

// plan_l2_frame (granule.hpp) and its equals.
using plan_frame_fn = bool (*)(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                               const three_parts& scale_index, const decoder_state& state,
                               std::int32_t zero_to) noexcept;

// requantize_granule (granule.hpp) and its equals.
using granule_fn = void (*)(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                            sample_sets& subband_samples) noexcept;

// The kernels of the family, each as X(family, type, field, scalar reference)
// (the one list of them: see synth/kernels.hpp).
#define KAVOMAD2_LAYER2_KERNELS(X)                                                                  \
    X(layer2, plan_frame_fn, plan_frame, ::kavomad2::layer2::plan_l2_frame)                         \
    X(layer2, bitstream::read_codes16_fn, read_codes16, ::kavomad2::bitstream::read_codes16_scalar) \
    X(layer2, granule_fn, requantize_granule, ::kavomad2::layer2::requantize_granule)

struct kernels {
#define KAVOMAD2_KERNEL_FIELD(family, type, field, reference) type field;
    KAVOMAD2_LAYER2_KERNELS(KAVOMAD2_KERNEL_FIELD)
#undef KAVOMAD2_KERNEL_FIELD
};

}  // namespace kavomad2::layer2
