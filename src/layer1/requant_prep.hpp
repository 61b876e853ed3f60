// The plan of the packed Layer I requantization (common/requant_plan.hpp).
#pragma once

#include <cstring>

#include "common/requant_plan.hpp"
#include "layer1/kernels.hpp"
#include "layer2/requant_tables.hpp"

namespace kavomad2::layer1 {

// Sets lane sb of L for allocation a (1..14) and scale-factor index `scale`:
// w = a + 1, so mult = D = 2^(15 - a).
inline void set_l1_lane(kavomad2::x86::requant_lanes& L, int sb, std::int32_t a, std::int32_t scale) noexcept {
    const std::int32_t i = scale & 63;
    const std::int32_t t = layer2::l1_requant_table[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)];
    L.set(sb, 1 << (15 - a), 1 << (15 - a), t, i >= layer2::kL1SplitIndex);
}

// Fills L for the 32 subbands of channel ch, as requantize_l1 derives them.
inline void prepare_l1(kavomad2::x86::requant_lanes& L, const channel_rows& bit_alloc,
                       const three_parts& scale_index, int ch) noexcept {
    for (int sb = 0; sb < 32; ++sb) {
        const std::int32_t a = bit_alloc[ch][sb];
        if (a == 0) {
            L.clear(sb);
            continue;
        }
        set_l1_lane(L, sb, a, scale_index[0][ch][sb]);
    }
}

// The plan for a whole frame: requantize_planned with it equals requantize_l1
// with the same arguments (and channel count).
inline void plan_requant_l1(requant_plan& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                            std::int32_t channels) noexcept {
    plan.channels = channels < 2 ? 1 : 2;
    plan.sets = 1;
    plan.width = 32;
    plan.zero_to = 32;
    // all lanes clear (an unallocated lane gives 0 whatever its shift), then the allocated ones
    std::memset(plan.lanes, 0, sizeof plan.lanes);
    for (int ch = 0; ch < plan.channels; ++ch) {
        requant_lanes& L = plan.lanes[ch];
        for (int sb = 0; sb < 32; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            if (a == 0) continue;
            set_l1_lane(L, sb, a, scale_index[0][ch][sb]);
        }
    }
}

}  // namespace kavomad2::layer1
