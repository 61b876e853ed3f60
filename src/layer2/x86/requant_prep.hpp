// Per-subband constants of one channel for the packed Layer II requantization.
#pragma once

#include "common/x86/requant_lanes.hpp"
#include "layer2/kernels.hpp"

namespace kavomad2::layer2::x86 {

// Fills L for subbands 0 .. W - 1 of channel ch, as requantize_l2 derives them.
// Returns false when a subband's shift n is below 16 (no allocation the tables
// hold has one): the caller then uses the scalar kernel.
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
        const std::uint32_t d = requant_desc[sb][a & 15];
        const std::uint32_t k = (d & 0xFFFFu) % 17u;
        const std::uint32_t n = (d >> 16) & 31u;
        const std::int32_t i = scale_slice[ch][sb] & 63;
        ok = ok && n >= 16;
        L.set(sb, 1 << ((n - 16) & 15), d_table[k], scale_table[k][static_cast<std::size_t>(i)], i >= kL2SplitIndex);
    }
    return ok;
}

}  // namespace kavomad2::layer2::x86
