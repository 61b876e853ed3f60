// The Layer II granule path of the frame driver: the code words of all twelve
// granules read as 16-bit values into lanes laid out once per frame, and one
// kernel that splits the grouped codes and requantizes the three sets of a
// granule, with the per-lane constants of a plan made once per frame.
//
// Lanes.  The lanes of a granule come in blocks of sixteen, each block in two
// halves of eight; a half holds eight consecutive subbands sb0 .. sb0 + 7 of
// one channel, subband sb0 + o in lane lane_in_half(o) = 0, 4, 1, 5, 2, 6, 3, 7
// for o = 0 .. 7.  In this order the two 32-bit products of a 16-bit lane pair
// (unpacklo / unpackhi) take lanes 0..3 and 4..7 of a half, and their low
// halves interleaved give the subbands back in their natural order, so a half
// is stored as eight consecutive 16-bit samples.
//
// Per lane the kernel computes, from the codes c0, c1, c2 of samples 0, 1, 2
// and the lane's constants (all 16-bit, products wrapping as the packed
// multiply instructions do):
//   degrouping  q = mulhi(c0, R2); s2 = q, less n when q >= n (signed);
//               r = c0 - mullo(q, N2); t = mulhi(r, R1); c0' = r - mullo(t, n);
//               c1' = c1 | t; c2' = c2 | s2
//   (a grouped lane has its degroup_table row and zeros in c1 and c2, which
//   the reader never writes; every other lane has R2 = N2 = R1 = n = 0, so
//   that c0' = c0, c1' = c1, c2' = c2)
//   requantization of each c'
//               u = mullo(c', mult)             the level index left-justified
//               a = (u + (D - 1) + 1) >> 1      unsigned, 17 bits (packed average)
//               v = a - 16384                   s''' + D in units of 2^-14
//               P = v (T >> 1) + v (T - (T >> 1))
//               sample = low 16 bits of P >> (14 or 21)
// which is requantize_l2's arithmetic: (u - 32768 + D) >> 1 = ((u + D) >> 1)
// - 16384, and the pair of factors below 2^15 makes the product exact.  An
// unallocated lane has mult = 0 and T = 0 and gives 0.
#pragma once

#include <cstdint>

#include "bitstream/code_reads.hpp"
#include "common/frame_arrays.hpp"
#include "kavomad2.h"
#include "plan/granule_plan.hpp"

namespace kavomad2::layer2 {

using bitstream::granule_codes;

// The reads and the granule plan of a frame (allocation and scale factors
// read): read_codes16 with `reads` then writes every coded element of a granule
// (the rest stay as they are), and requantize_granule with the plan and
// scale-factor part g / 4 gives what read_l2_samples and requantize_l2 give
// for granule g, provided the codes rows start as zeros for the frame.  Every
// channel receives subbands 0 .. W - 1 (W = sblimit rounded up to a multiple of
// 4) in all three sets, and zeros from W up to at least zero_to (a multiple of 8,
// at most 32; the rest of a half of eight is zero too).  False, and no plan,
// when an allocation's entries are not of the Layer II tables (a width n below
// 16 or code words of 0 or more than 16 bits) or the sblimit or channel count
// is out of range: the caller then uses the reference path.
bool plan_l2_frame(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                   const three_parts& scale_index, const decoder_state& state, std::int32_t zero_to) noexcept;

// The scalar reference kernel (see above): granule codes -> three sets of
// subband samples, with the constants of scale-factor part `part` (0..2).
void requantize_granule(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                        sample_sets& subband_samples) noexcept;

}  // namespace kavomad2::layer2
