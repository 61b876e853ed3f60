// The plan of the packed Layer II requantization (common/requant_plan.hpp).
#pragma once

#include <cstring>

#include "common/requant_plan.hpp"
#include "layer2/kernels.hpp"

namespace kavomad2::layer2 {

// Sets lane sb of L for allocation a (not 0) and scale-factor index `scale`, as
// requantize_l2 derives them.  Returns false when the shift n of the
// allocation is below 16 (no allocation the tables hold has one).
inline bool set_l2_lane(kavomad2::x86::requant_lanes& L, int sb, std::int32_t a, std::int32_t scale,
                        const std::uint32_t (&requant_desc)[32][16], const std::array<std::int32_t, 17>& d_table,
                        const std::array<scale_row, 17>& scale_table) noexcept {
    const std::uint32_t d = requant_desc[sb][a & 15];
    const std::uint32_t k = (d & 0xFFFFu) % 17u;
    const std::uint32_t n = (d >> 16) & 31u;
    const std::int32_t i = scale & 63;
    L.set(sb, 1 << ((n - 16) & 15), d_table[k], scale_table[k][static_cast<std::size_t>(i)], i >= kL2SplitIndex);
    return n >= 16;
}

// Fills L for subbands 0 .. W - 1 of channel ch, as requantize_l2 derives them.
// Returns false when a subband's shift n is below 16: the caller then uses the
// scalar kernel.
inline bool prepare_l2(kavomad2::x86::requant_lanes& L, const channel_rows& bit_alloc,
                       const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice, int ch, int W,
                       const std::array<std::int32_t, 17>& d_table, const std::array<scale_row, 17>& scale_table) noexcept {
    bool ok = true;
    for (int sb = 0; sb < W; ++sb) {
        const std::int32_t a = bit_alloc[ch][sb];
        if (a == 0) {
            L.clear(sb);
            continue;
        }
        ok = set_l2_lane(L, sb, a, scale_slice[ch][sb], requant_desc, d_table, scale_table) && ok;
    }
    return ok;
}

// The plan for one scale-factor part of a frame: requantize_planned with it
// equals requantize_l2 with the same arguments.  False (plan unusable) when an
// allocation has a shift below 16 or the channel count or sblimit is out of range.
inline bool plan_requant_l2(requant_plan& plan, const channel_rows& bit_alloc,
                            const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                            std::int32_t channel_count, std::int32_t sblimit,
                            const std::array<std::int32_t, 17>& d_table,
                            const std::array<scale_row, 17>& scale_table) noexcept {
    const int W = (sblimit + 3) & ~3;
    if (channel_count < 1 || channel_count > 2 || W < 0 || W > 32) return false;
    plan.channels = channel_count;
    plan.sets = 3;
    plan.width = W;
    plan.zero_to = W < 20 ? 20 : W;
    // all lanes clear (an unallocated lane gives 0 whatever its shift), then the allocated ones
    std::memset(plan.lanes, 0, sizeof plan.lanes);
    bool ok = true;
    for (int ch = 0; ch < channel_count; ++ch) {
        requant_lanes& L = plan.lanes[ch];
        for (int sb = 0; sb < W; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            if (a == 0) continue;
            ok = set_l2_lane(L, sb, a, scale_slice[ch][sb], requant_desc, d_table, scale_table) && ok;
        }
    }
    return ok;
}

// Moves a usable plan made by plan_requant_l2 to another scale-factor part of
// the same frame (same allocation): only the scale factors and shifts change.
inline void rescale_requant_l2(requant_plan& plan, const channel_rows& bit_alloc,
                               const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice,
                               const std::array<scale_row, 17>& scale_table) noexcept {
    for (int ch = 0; ch < plan.channels; ++ch) {
        requant_lanes& L = plan.lanes[ch];
        for (int sb = 0; sb < plan.width; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            if (a == 0) continue;
            const std::uint32_t k = (requant_desc[sb][a & 15] & 0xFFFFu) % 17u;
            const std::int32_t i = scale_slice[ch][sb] & 63;
            const std::int32_t t = scale_table[k][static_cast<std::size_t>(i)];
            L.factor[2 * sb] = static_cast<std::int16_t>(t >> 1);
            L.factor[2 * sb + 1] = static_cast<std::int16_t>(t - (t >> 1));
            L.set_shift(sb, i >= kL2SplitIndex);
        }
    }
}

}  // namespace kavomad2::layer2
