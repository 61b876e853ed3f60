// The kernel context: every kernel of one level, synthesis and both layers,
// in one immutable record.  The frame driver takes the record of the level in
// use once per call and hands each stage its part; no stage chooses kernels
// of its own.
//
// The scalar record holds the reference kernels; the record of every other
// level starts from it and overrides the fields the level has kernels for, so
// no entry is ever null.
#pragma once

#include "common/simd.hpp"
#include "layer1/kernels.hpp"
#include "layer2/kernels.hpp"
#include "synth/kernels.hpp"

namespace kavomad2 {

struct dsp {
    simd::level level;
    synth::kernels synth;
    layer1::kernels layer1;
    layer2::kernels layer2;
};

// The record of a level, or null when the level is not available (not
// compiled in, or not supported by the processor).
const dsp* dsp_for(simd::level l) noexcept;

// The record of the level in use (simd::active_level).
const dsp& active_dsp() noexcept;

}  // namespace kavomad2
