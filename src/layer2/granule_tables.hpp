// Constant tables of the Layer II frame plan (granule.hpp), shared by the
// scalar planner and its vector forms.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/requant_tables.hpp"
#include "layer2/samples.hpp"

namespace kavomad2::layer2 {

// The constants of an allocated lane by quantization class: the level-index
// width w gives mult = 2^(16 - w) and n = 32 - w; D is 16384 for the grouped
// classes (3, 5 and 9 levels) and 2^(16 - w) for the others; a grouped class
// has its degroup_table row.
struct class_lane {
    std::int16_t mult, d_minus1, recip_n2, n2, recip_n, n;
    std::uint32_t levels;
    std::uint32_t shift;  // n of requant_desc
    std::uint16_t code_words;
};

constexpr std::array<class_lane, 17> make_class_lanes() {
    std::array<class_lane, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        const std::uint32_t levels = kClassLevels[k];
        int w = 1;
        while ((1u << w) < levels) ++w;
        const bool grouped = levels == 3 || levels == 5 || levels == 9;
        const degroup_row none{0, 0, 0, 0};
        const degroup_row& g = !grouped ? none : degroup_table[levels == 3 ? 0 : levels == 5 ? 1 : 2];
        t[k] = {static_cast<std::int16_t>(1 << (16 - w)),
                static_cast<std::int16_t>(l2_d_table[k] - 1),
                g.recip_n2,
                g.n2,
                g.recip_n,
                g.n,
                levels,
                static_cast<std::uint32_t>(32 - w),
                static_cast<std::uint16_t>(grouped ? 1 : 3)};
    }
    return t;
}
inline constexpr std::array<class_lane, 17> kClassLanes = make_class_lanes();

// The requantization factor T of l2_requant_table as the pair (T >> 1,
// T - (T >> 1)) in one 32-bit word, T >> 1 at the lower address (the low half
// on a little-endian host, the high half on a big-endian one), so that one
// copy of the word fills two adjacent 16-bit factors.
constexpr std::array<std::array<std::uint32_t, 64>, 17> make_factor_pairs() {
    constexpr int first = std::endian::native == std::endian::little ? 0 : 16;
    std::array<std::array<std::uint32_t, 64>, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        for (std::size_t i = 0; i < 64; ++i) {
            const auto v = static_cast<std::uint32_t>(l2_requant_table[k][i]);
            t[k][i] = (v >> 1) << first | (v - (v >> 1)) << (16 - first);
        }
    }
    return t;
}
inline constexpr std::array<std::array<std::uint32_t, 64>, 17> kFactorPairs = make_factor_pairs();

// kClassLanes as five rows of 32-bit words per class, for table lookups in
// registers (classes 17 .. 23 are zeros): (mult, D - 1), (recip_n2, n2),
// (recip_n, n), each low half first; levels; shift | code_words << 8.
inline constexpr std::size_t kClassWordRows = 5;
constexpr std::array<std::array<std::uint32_t, 24>, kClassWordRows> make_class_words() {
    std::array<std::array<std::uint32_t, 24>, kClassWordRows> t{};
    const auto pair = [](std::int16_t lo, std::int16_t hi) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(lo)) |
               (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16);
    };
    for (std::size_t k = 0; k < 17; ++k) {
        const class_lane& c = kClassLanes[k];
        t[0][k] = pair(c.mult, c.d_minus1);
        t[1][k] = pair(c.recip_n2, c.n2);
        t[2][k] = pair(c.recip_n, c.n);
        t[3][k] = c.levels;
        t[4][k] = c.shift | (static_cast<std::uint32_t>(c.code_words) << 8);
    }
    return t;
}
inline constexpr std::array<std::array<std::uint32_t, 24>, kClassWordRows> kClassWords = make_class_words();
static_assert(kClassWords[4][3] == (32 - 4 + (1 << 8)) && kClassWords[4][16] == (32 - 16 + (3 << 8)));

}  // namespace kavomad2::layer2
