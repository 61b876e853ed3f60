// The requantization of both layers in a packed 16-bit form: per-subband
// constants planned once (per frame for Layer I, per scale-factor part for
// Layer II) and applied to every set by a kernel.
//
// Per subband the scalar kernels compute, from a code q,
//   u = (q mod 2^w) 2^(16 - w)            the level index left-justified in 16 bits
//   v = (u - 32768 + D) >> 1              s''' + D in units of 2^-14, -16384..24575
//   r = (v T) >> (14 or 21), low 16 bits  T <= 58254
// (Layer I has w = a + 1 and D = 2^(15 - a)).  Here u is the low half of the
// 16-bit product of q's low half with mult = 2^(16 - w); s = u - 32768 is u with
// its top bit flipped, read as signed; v = (s >> 1) + (D >> 1) + (s & D & 1)
// stays within 16 bits; and v T is one _mm_madd_epi16 of the pair (v, v) with
// (T >> 1, T - (T >> 1)), both below 2^15, which is exact.  An unallocated
// subband has T = 0 and so gives 0.  The final low 16 bits are taken by a
// shift up and back down by 16, after which _mm_packs_epi32 cannot saturate.
// The scalar requantize_planned computes exactly this, lane by lane; the
// planned path equals requantize_l2 and requantize_l1 (kernels_test).
#pragma once

#include <cstdint>

#include "common/frame_arrays.hpp"

namespace kavomad2 {

// Per-lane constants of up to 32 subbands of one channel.
struct requant_lanes {
    alignas(32) std::int16_t mult[32];      // 2^(16 - w); 0 where unallocated
    alignas(32) std::int16_t d_half[32];    // D >> 1
    alignas(32) std::int16_t d_odd[32];     // D & 1
    alignas(32) std::int16_t factor[64];    // (T >> 1, T - (T >> 1)) per subband
    alignas(32) std::int32_t wide[32];      // -1 where the shift is 21, 0 where it is 14
    alignas(32) std::int32_t shift[32];     // the shift itself, 14 or 21
    // mult, d_half and d_odd with the subbands of each group of sixteen in the
    // order 0..3, 8..11, 4..7, 12..15, the order of _mm256_packus_epi32 of
    // two runs of eight (the AVX2 kernels)
    alignas(32) std::int16_t mult_x[32];
    alignas(32) std::int16_t d_half_x[32];
    alignas(32) std::int16_t d_odd_x[32];

    static constexpr int packed_position(int sb) noexcept {
        const int j = sb & 7;
        return (sb & 16) + (j & 3) + ((sb & 8) >> 1) + ((j & 4) << 1);
    }
    void set_shift(int sb, bool shift21) noexcept {
        wide[sb] = shift21 ? -1 : 0;
        shift[sb] = shift21 ? 21 : 14;
    }
    void set(int sb, std::int32_t mult_value, std::int32_t d, std::int32_t t, bool shift21) noexcept {
        mult[sb] = static_cast<std::int16_t>(mult_value);
        d_half[sb] = static_cast<std::int16_t>(d >> 1);
        d_odd[sb] = static_cast<std::int16_t>(d & 1);
        const int x = packed_position(sb);
        mult_x[x] = mult[sb];
        d_half_x[x] = d_half[sb];
        d_odd_x[x] = d_odd[sb];
        factor[2 * sb] = static_cast<std::int16_t>(t >> 1);
        factor[2 * sb + 1] = static_cast<std::int16_t>(t - (t >> 1));
        set_shift(sb, shift21);
    }
    void clear(int sb) noexcept { set(sb, 0, 0, 0, false); }
};
static_assert(requant_lanes::packed_position(0) == 0 && requant_lanes::packed_position(4) == 8 &&
              requant_lanes::packed_position(8) == 4 && requant_lanes::packed_position(12) == 12 &&
              requant_lanes::packed_position(31) == 31 && requant_lanes::packed_position(21) == 25);

// What one requantization call applies: sets 0 .. sets - 1 of channels
// 0 .. channels - 1; in each, subbands 0 .. width - 1 computed from the lanes,
// width .. zero_to - 1 set to 0, the rest left as they are.  Lanes from width
// to 31 are clear (they give 0).
struct requant_plan {
    requant_lanes lanes[2];
    std::int32_t channels;
    std::int32_t sets;
    std::int32_t width;
    std::int32_t zero_to;
};

// Applies a plan to sample codes [set][channel][subband].
using requant_apply_fn = void (*)(const three_parts& sample_codes, const requant_plan& plan,
                                  sample_sets& subband_samples) noexcept;

// Scalar reference of the planned requantization.
void requantize_planned(const three_parts& sample_codes, const requant_plan& plan,
                        sample_sets& subband_samples) noexcept;

}  // namespace kavomad2

namespace kavomad2::x86 {
using kavomad2::requant_lanes;
}  // namespace kavomad2::x86
