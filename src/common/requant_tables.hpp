// Requantization tables of both layers, constant data computed at compile time
// (Layer I reads l1_requant_table, Layer II the others).
//
// A scale-table entry [row][i] is C x 2^(1 - i/3), C the row's requantization
// factor (ISO/IEC 11172-3, Table 3-B.4) and 2^(1 - i/3) the scale factor of
// index i (Table 3-B.1), scaled by 2^14 below the table's split index and by
// 2^21 from it to 62, rounded to nearest; column 63 is 0.  Entries are at most
// 58254, so (s''' + D) in units of 2^-14 (|v| < 2^15) times an entry fits in
// signed 32 bits.
#pragma once

#include <array>
#include <cstdint>

namespace kavomad2 {

using scale_row = std::array<std::int32_t, 64>;

inline constexpr std::int32_t kL2SplitIndex = 21;
inline constexpr std::int32_t kL1SplitIndex = 20;

// Levels of quantization class 0..16 (Table 3-B.4).
inline constexpr std::array<std::uint32_t, 17> kClassLevels{3,   5,    7,    9,    15,   31,    63,    127,  255,
                                                            511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

namespace detail {

// 2^(r/3) for r = 0, 1, 2.
inline constexpr long double kCubeRoots[3] = {1.0L, 1.259921049894873164767L, 1.587401052398229518370L};

constexpr std::int32_t level_width(std::uint32_t levels) {
    std::int32_t w = 0;
    if (levels > 1) {
        w = 1;
        while ((1u << w) < levels) ++w;
    }
    return w;
}

// Nearest integer to C x 2^(1 - i/3) x 2^k, the entry rule.
constexpr std::int32_t scale_entry(long double c, int i, int split) {
    if (i == 63) return 0;
    const int m = 3 - i;  // 1 - i/3 = m / 3
    const int q = m >= 0 ? m / 3 : -((-m + 2) / 3);
    const int r = m - 3 * q;  // 0..2
    long double v = c * kCubeRoots[r] * (i < split ? 16384.0L : 2097152.0L);
    for (int j = 0; j < q; ++j) v *= 2.0L;
    for (int j = 0; j > q; --j) v *= 0.5L;
    return static_cast<std::int32_t>(v + 0.5L);
}

constexpr std::array<scale_row, 17> make_l2_table() {
    std::array<scale_row, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        const std::uint32_t n = kClassLevels[k];
        const long double c = static_cast<long double>(1u << level_width(n)) / static_cast<long double>(n);
        for (int i = 0; i < 64; ++i) t[k][static_cast<std::size_t>(i)] = scale_entry(c, i, kL2SplitIndex);
    }
    return t;
}

// Row a = 1..14 (row 0 is unused and zero).
constexpr std::array<scale_row, 15> make_l1_table() {
    std::array<scale_row, 15> t{};
    for (std::size_t a = 1; a < 15; ++a) {
        const long double n = static_cast<long double>((1u << (a + 1)) - 1u);
        const long double c = static_cast<long double>(1u << (a + 1)) / n;
        for (int i = 0; i < 64; ++i) t[a][static_cast<std::size_t>(i)] = scale_entry(c, i, kL1SplitIndex);
    }
    return t;
}

constexpr std::array<std::int32_t, 17> make_d_table() {
    std::array<std::int32_t, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        const std::uint32_t n = kClassLevels[k];
        const bool grouped = n == 3 || n == 5 || n == 9;
        t[k] = grouped ? 16384 : (1 << (16 - level_width(n)));
    }
    return t;
}

}  // namespace detail

// [quant_class][scale index], split index 21.
inline constexpr std::array<scale_row, 17> l2_requant_table = detail::make_l2_table();
// [allocation 1..14][scale index], split index 20.
inline constexpr std::array<scale_row, 15> l1_requant_table = detail::make_l1_table();
// D of each quantization class in units of 2^-15.
inline constexpr std::array<std::int32_t, 17> l2_d_table = detail::make_d_table();

static_assert(l2_requant_table[0][0] == 43691 && l2_requant_table[0][42] == 341);
static_assert(l2_requant_table[16][0] == 32769 && l2_requant_table[16][13] == 1626);
static_assert(l2_requant_table[3][0] == 58254);
static_assert(l1_requant_table[1][20] == 55047 && l1_requant_table[14][20] == 41286);
static_assert(l2_d_table[16] == 1 && l2_d_table[3] == 16384 && l2_d_table[2] == 8192);

}  // namespace kavomad2
