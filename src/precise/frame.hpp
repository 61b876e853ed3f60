// The precise path's audio data stage: once the frame driver has read and
// checked a frame's header, allocation and scale factors (the same stages as
// the 16-bit path), these read the samples, requantize them in single
// precision and run the precise synthesis into 16-bit PCM.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "dsp/dsp.hpp"
#include "common/frame_arrays.hpp"
#include "kavomad2.h"
#include "precise/kernels.hpp"
#include "precise/requantize.hpp"
#include "precise/state.hpp"

namespace kavomad2::precise {

// One set of both channels (channels 2, out[0..63] interleaved) or of
// channel 0 (channels 1, out[0..31]): the ring position moves down by 64, the
// set is matrixed into each channel's ring there and the rings are windowed.
void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept;

// The twelve sets of a Layer I frame, 384 samples per channel to out; br
// stands at the first sample code.  The codes are read as the 16-bit path
// plans them (k.layer1), then requantized and synthesized with k.precise.
void decode_layer1(const dsp& k, precise_state& ps, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept;

// The twelve granules of a Layer II frame, 1152 samples per channel to out; br
// stands at the first sample code.  The codes are read as the 16-bit path
// reads them (k.layer2), then requantized and synthesized with k.precise.
void decode_layer2(const dsp& k, precise_state& ps, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept;

}  // namespace kavomad2::precise
