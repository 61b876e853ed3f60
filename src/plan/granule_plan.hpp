// The granule plan of a Layer II frame: the lanes of its granules and their
// constants, planned once per frame by the Layer II stage (layer2/granule.hpp
// gives the lane order and the arithmetic of a lane) and read by both
// arithmetic back ends.
#pragma once

#include <cstdint>

#include "common/fixed_point.hpp"

namespace kavomad2::layer2 {

inline constexpr int lane_in_half(int o) noexcept { return (o & 1) != 0 ? 4 + (o >> 1) : o >> 1; }
inline constexpr int subband_of_lane(int l) noexcept { return l < 4 ? 2 * l : 2 * (l - 4) + 1; }
static_assert(lane_in_half(subband_of_lane(5)) == 5 && subband_of_lane(lane_in_half(6)) == 6);

// Index of lane L's pair of factors in granule_block::factor (and of its shift):
// lanes 0..3 of half 0, of half 1, then lanes 4..7 of half 0, of half 1.
inline constexpr int pair_of_lane(int L) noexcept { return ((L & 4) << 1) + ((L & 8) >> 1) + (L & 3); }
static_assert(pair_of_lane(0) == 0 && pair_of_lane(4) == 8 && pair_of_lane(8) == 4 && pair_of_lane(15) == 15);

// The constants of one block of sixteen lanes.
struct granule_block {
    alignas(32) std::int16_t mult[16];      // 2^(16 - w); 0 where unallocated
    alignas(32) std::int16_t d_minus1[16];  // D - 1; 0 where unallocated
    // degroup_table row of a grouped lane; 0 elsewhere
    alignas(32) std::int16_t recip_n2[16];
    alignas(32) std::int16_t n2[16];
    alignas(32) std::int16_t recip_n[16];
    alignas(32) std::int16_t n[16];
    alignas(32) std::int16_t factor[3][32];  // per scale-factor part: (T >> 1, T - (T >> 1)) per pair_of_lane
    alignas(32) std::int32_t shift[3][16];   // per part: 14 or 21, per pair_of_lane
    std::int16_t dest[2];                    // element of a set where each half goes: 32 ch + sb0
    std::int32_t grouped;                    // non-zero when a lane is grouped
};

// What the kernel writes for one granule: for each set s, the two halves of
// every block at 64 s + dest, and eight zeros at 64 s + zero_dest of each
// listed half.
struct granule_plan {
    granule_block blocks[4];
    std::int32_t block_count;
    std::int32_t zero_count;
    std::int16_t zero_dest[8];
};

// Lane of channel ch, subband sb in a frame of `halves` halves per channel:
// the lanes of the granule_codes rows the reader writes.
inline constexpr int granule_lane(int halves, int ch, int sb) noexcept {
    return 8 * (ch * halves + (sb >> 3)) + lane_in_half(sb & 7);
}

// The degrouping of lane L of block B (see above) on its three codes c, in
// place: the identity where the lane's row is zero.
inline void degroup_lane(std::uint16_t (&c)[3], const granule_block& B, int L) noexcept {
    const auto c0 = static_cast<std::int16_t>(c[0]);
    const std::int16_t q = fx::mulhi16(c0, B.recip_n2[L]);
    const std::int16_t s2 = q >= B.n[L] ? fx::wrap16(q - B.n[L]) : q;
    const std::int16_t r = fx::wrap16(c0 - fx::mullo16(q, B.n2[L]));
    const std::int16_t t = fx::mulhi16(r, B.recip_n[L]);
    c[0] = static_cast<std::uint16_t>(fx::wrap16(r - fx::mullo16(t, B.n[L])));
    c[1] = static_cast<std::uint16_t>(c[1] | static_cast<std::uint16_t>(t));
    c[2] = static_cast<std::uint16_t>(c[2] | static_cast<std::uint16_t>(s2));
}

}  // namespace kavomad2::layer2
