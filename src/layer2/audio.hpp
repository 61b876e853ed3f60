// Layer II audio data: the twelve granules of a frame whose allocation and
// scale factors are read, each requantized into three sets of subband samples
// and synthesized into PCM by one of the two arithmetic back ends: the
// 16-bit one (the level's granule and synthesis kernels, into the contract
// state's history) or the precise one (single precision, into a precise
// history).  The walk through the granules (the frame plan, the read-ahead,
// the reference fallback) is the same for both.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "common/frame_arrays.hpp"
#include "kavomad2.h"
#include "layer2/kernels.hpp"
#include "precise/kernels.hpp"
#include "precise/state.hpp"
#include "synth/kernels.hpp"

namespace kavomad2::layer2 {

// 1152 samples per channel to out (interleaved); br stands at the first
// sample code and ends past the last.  Without a precise history the 16-bit
// arithmetic decodes, with the synthesis kernels into the state's history;
// with one the precise arithmetic, with the precise kernels into that
// history (the state's own 16-bit history is then neither read nor written).
void decode_audio(const kernels& k, const synth::kernels& synth, const precise::kernels& precise,
                  precise::precise_state* history, const channel_rows& bit_alloc, const three_parts& scale_index,
                  decoder_state& state, bitstream::bit_reader& br, void* out) noexcept;

}  // namespace kavomad2::layer2
