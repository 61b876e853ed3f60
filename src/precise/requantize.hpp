// Precise requantization: codes, allocation and scale-factor indexes to
// subband samples in single precision (full scale 1.0).
//
// A sample is t x factor (precise/tables.hpp): t, the level index with its
// most significant bit inverted plus the class's offset, is an exact integer,
// and the product is one rounding, the same on every level and platform.
#pragma once

#include <cstdint>

#include "common/frame_arrays.hpp"
#include "bitstream/bit_reader.hpp"
#include "plan/set_lanes.hpp"
#include "plan/granule_plan.hpp"
#include "precise/tables.hpp"

namespace kavomad2::precise {

// [set][channel][subband]
using float_sets = float[3][2][32];

// One Layer I set from sample_codes[0] into sets[0] (codes of a + 1 bits;
// only their low a + 1 bits count), scale_index part 0.  Every subband of
// every channel below `channels` is written; allocation 0 gives 0.
void requantize_l1(const three_parts& sample_codes, const channel_rows& bit_alloc, const three_parts& scale_index,
                   std::int32_t channels, float_sets& sets) noexcept;

// One Layer II granule: the level indexes sample_codes[s][ch][sb] (w-bit,
// only the low w bits count) of the classes requant_desc gives, at the
// indexes of scale_slice ([channel][subband] of the granule's part), into
// sets[0..2].  Every subband of every channel below `channels` is written:
// 0 where the allocation is 0 and from sblimit up.
void requantize_l2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                   const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice, std::int32_t channels,
                   std::int32_t sblimit, float_sets& sets,
                   const std::array<factor_row, 17>& table = factor_table) noexcept;

// The factors of a Layer I frame for requantize_l1_set: factors[32 ch + sb]
// for allocation a at scale index i (part 0), 0 where the allocation is 0.
void plan_factors_l1(float (&factors)[64], const channel_rows& bit_alloc, const three_parts& scale_index,
                     std::int32_t channels, const std::array<factor_row, 17>& table = factor_table) noexcept;

// One Layer I set read with the lanes of the frame's set plan
// (layer1/set_lanes.hpp: lane 32 ch + sb, its code left-justified as u, and
// D - 32768 as the lane's bias) into set ([channel][subband]): t = u + bias,
// t x factor, in every lane of the plan; the reader moves past the set.
// Equal to read_l1_samples and requantize_l1 (an unallocated lane gives 0 or -0).
void requantize_l1_set(const layer1::set_lanes& plan, const float (&factors)[64], bitstream::bit_reader& br,
                       float (&set)[2][32]) noexcept;

// The factors of a Layer II frame for the granule kernels, in the lane order
// of the frame's granule plan (layer2/granule.hpp): factors[p][16 b + L] is
// the factor of lane L of block b (its class, at the index of scale-factor
// part p), 0 where the allocation is 0 and from sblimit up.
using lane_factors = float[3][64];
void plan_factors(lane_factors& factors, const layer2::granule_plan& plan, const channel_rows& bit_alloc,
                  const three_parts& scale_index, const std::uint32_t (&requant_desc)[32][16], std::int32_t sblimit,
                  const std::array<factor_row, 17>& table = factor_table) noexcept;

// The functions above with `table` = wide::unit_factor_table give t x 2^-15
// (exact); the wide arithmetic multiplies it by these factors in double
// precision ([channel][subband], wide::scale_table, 0 where the allocation is
// 0, from sblimit up and for channels not below `channels`): Layer I at
// scale-factor part 0, Layer II at the indexes of scale_slice (a part).
void wide_scales_l1(double (&scale)[2][32], const channel_rows& bit_alloc, const three_parts& scale_index,
                    std::int32_t channels) noexcept;
void wide_scales_l2(double (&scale)[2][32], const channel_rows& bit_alloc, const std::uint32_t (&requant_desc)[32][16],
                    const channel_rows& scale_slice, std::int32_t channels, std::int32_t sblimit) noexcept;

}  // namespace kavomad2::precise
