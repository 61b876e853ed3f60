// The kernel context: every kernel of one level, synthesis and both layers,
// in one immutable record.  The frame driver takes the record of the level in
// use once per call and hands each stage its part; no stage chooses kernels
// of its own.
//
// Each family lists its kernels once (KAVOMAD2_SYNTH_KERNELS and its
// siblings, as X(family, type, field, scalar reference)) and fills its record
// of a level in its own folder (kernels_for): the scalar reference of every
// kernel, then the level's overrides, so no entry is ever null.  The context
// only assembles the families.
#pragma once

#include "common/simd.hpp"
#include "layer1/kernels.hpp"
#include "layer2/kernels.hpp"
#include "precise/kernels.hpp"
#include "synth/kernels.hpp"

// Every kernel of every family, as X(family, type, field, scalar reference);
// d.family.field is the kernel in a context d.
#define KAVOMAD2_DSP_KERNELS(X) \
    KAVOMAD2_SYNTH_KERNELS(X)   \
    KAVOMAD2_LAYER1_KERNELS(X)  \
    KAVOMAD2_LAYER2_KERNELS(X)  \
    KAVOMAD2_PRECISE_KERNELS(X)

namespace kavomad2 {

struct dsp {
    simd::level level;
    synth::kernels synth;
    layer1::kernels layer1;
    layer2::kernels layer2;
    // the precise path's synthesis (the extended decoder's precise mode)
    precise::kernels precise;
};

// Every entry set.
constexpr bool complete(const dsp& d) noexcept {
#define KAVOMAD2_KERNEL_SET(family, type, field, reference) &&d.family.field != nullptr
    return true KAVOMAD2_DSP_KERNELS(KAVOMAD2_KERNEL_SET);
#undef KAVOMAD2_KERNEL_SET
}

// The record of a level, or null when the level is not available (not
// compiled in, or not supported by the processor).
const dsp* dsp_for(simd::level l) noexcept;

// The record of the level in use (simd::active_level).
const dsp& active_dsp() noexcept;

}  // namespace kavomad2
