// A Layer I set read and requantized in one pass, lane by lane: one lane per
// channel and subband, planned once per frame.
//
// Per lane, with n = a + 1 the code width of allocation a and D = 2^(16 - n):
//   bit  = first + start                 the code's first bit from the set's
//   w    = the 4 bytes at bit >> 3, big-endian, shifted left by bit & 7
//   u    = (w >> 16) & mask              the code left-justified in 16 bits
//                                        (mask = 2^16 - 2^(16 - n))
//   v    = (u + D - 32768) >> 1          s''' + D in units of 2^-14
//   out  = low 16 bits of (v T) >> (14 or 21)
// which is requantize_l1 of the code read_l1_samples reads (u - 32768 is the
// code with its top bit inverted, as a fraction).  Unallocated lanes have
// mask 0 and T 0 and give 0; channel-1 lanes above the joint-stereo bound
// share channel 0's start.  The reader's region must stay readable 4 bytes
// past any position a frame reaches (the frame driver's read limit).
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "common/frame_arrays.hpp"
#include "kavomad2.h"
#include "plan/set_lanes.hpp"

namespace kavomad2::layer1 {

// The lanes of a frame from its allocation and scale-factor indices (part 0).
void plan_l1_lanes(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state) noexcept;

using plan_lanes_fn = void (*)(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                               const decoder_state& state) noexcept;

// One set into out[0 .. lanes - 1] (channel 1 at 32); the reader moves past it.
using decode_set_fn = void (*)(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept;

// The scalar reference of the lane form.
void decode_l1_set(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept;

}  // namespace kavomad2::layer1
