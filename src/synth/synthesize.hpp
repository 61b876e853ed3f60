// The synthesis filterbank: sets of 32 subband samples per channel in, 32 PCM
// samples per channel out, through the synthesis kernels of the level in use.
#pragma once

#include <cstdint>

#include "kavomad2.h"
#include "synth/kernels.hpp"

namespace kavomad2::synth {

// `sets` two-channel sets in a row (set s at samples + 64 s, channel 0 at 0,
// channel 1 at 32; its 64 interleaved samples at out + 64 s).  Each moves the
// ring position shared by both channels.
void synthesize_pairs(const kernels& k, const std::int16_t* samples, std::int32_t sets, std::int16_t* out,
                      std::int32_t sblimit, decoder_state& state) noexcept;

// Two consecutive sets of a one-channel stream (samples0 then samples1), out
// receiving 64 samples.  Both sets are matrixed in one pass; the second set's
// values wait in a buffer until the first set has been windowed, since they
// replace ring values that its windowing still reads.
void synthesize_mono_pair(const kernels& k, const std::int16_t* samples0, const std::int16_t* samples1,
                          std::int16_t* out, std::int32_t sblimit, decoder_state& state) noexcept;

// The scalar reference of one set of one channel, which the two forms above
// equal.  Channel 0 moves the ring position shared by both channels; channel 1
// (only with two_channels) follows with the same out and writes the 64
// interleaved samples.  With one channel each call writes 32 samples.
void synthesize_set(const std::int16_t* samples, std::int32_t channel, std::int16_t* out, std::int32_t sblimit,
                    std::int32_t two_channels, decoder_state& state) noexcept;

}  // namespace kavomad2::synth
