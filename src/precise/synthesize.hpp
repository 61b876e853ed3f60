// The precise synthesis of a set: the filterbank step of the precise back end,
// through the precise kernels of the level in use, into the precise history.
#pragma once

#include <cstdint>

#include "precise/kernels.hpp"
#include "precise/state.hpp"

namespace kavomad2::precise {

// One set of both channels (channels 2, out[0..63] interleaved) or of
// channel 0 (channels 1, out[0..31]), [channel][subband]: the ring position
// moves down by 64, the set is matrixed into each channel's ring there and
// the rings are windowed.
void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept;

}  // namespace kavomad2::precise
