// The one entry point of the synthesis filterbank: one set of 32 subband
// samples of one channel in, 32 PCM samples per channel out.
#pragma once

#include <cstdint>

#include "kavomad2.h"

namespace kavomad2::synth {

// Channel 0 moves the ring position shared by both channels; channel 1 (only
// with two_channels) follows with the same out and writes the 64 interleaved
// samples.  With one channel each call writes 32 samples.
void synthesize_set(const std::int16_t* samples, std::int32_t channel, std::int16_t* out, std::int32_t sblimit,
                    std::int32_t two_channels, decoder_state& state) noexcept;

// Both channels of a two-channel set (samples: channel 0 at 0, channel 1 at
// 32): the same as synthesize_set for channel 0 and then channel 1, with
// two_channels 1, and the same out.
void synthesize_pair(const std::int16_t* samples, std::int16_t* out, std::int32_t sblimit,
                     decoder_state& state) noexcept;

// `sets` two-channel sets in a row (set s at samples + 64 s, its 64 samples at
// out + 64 s): synthesize_pair for each in turn.
void synthesize_pairs(const std::int16_t* samples, std::int32_t sets, std::int16_t* out, std::int32_t sblimit,
                      decoder_state& state) noexcept;

// Two consecutive sets of a one-channel stream (samples0 then samples1): the
// same as synthesize_set for each in turn (channel 0, two_channels 0), out
// receiving 64 samples.  Both sets are matrixed in one pass; the second set's
// values wait in a buffer until the first set has been windowed, since they
// replace ring values that its windowing still reads.
void synthesize_mono_pair(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* out,
                          std::int32_t sblimit, decoder_state& state) noexcept;

}  // namespace kavomad2::synth
