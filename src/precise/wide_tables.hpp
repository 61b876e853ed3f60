// Constant data of the wide arithmetic (the formats beyond 16 bits),
// computed at compile time in double precision.
//
// The wide arithmetic requantizes, matrixes and windows in double precision:
// the requantization factors and the cosines are doubles, the window
// coefficients the single-precision ones of the 16-bit path (D x 32768), held
// as doubles (their rounding to single precision costs less than the output's
// own rounding at 24 bits, measured; their products and sums are formed in
// double).
#pragma once

#include <array>
#include <cstdint>

#include "precise/tables.hpp"

namespace kavomad2::precise::wide {

// ---------------------------------------------------------------- requantization

// scale[class][i] = C x 2^(1 - i/3), the requantization factor of the class at
// scale-factor index i in double precision (0 for index 63).  A subband sample
// is (t x 2^-15) x scale: t x 2^-15 is exact in single precision (|t| <=
// 49152), so the 16-bit path's requantization kernels give it with a factor of
// 2^-15 (unit_factor_table), and the one rounding of the sample is that of the
// double product.
constexpr std::array<std::array<double, 64>, 17> make_scale_table() {
    std::array<std::array<double, 64>, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        const std::uint32_t levels = kavomad2::kClassLevels[k];
        const int w = kavomad2::detail::level_width(levels);
        for (int i = 0; i < 63; ++i) {
            const double scale = precise::detail::kCubeRootSteps[i % 3] * precise::detail::pow2(1 - i / 3 + w);
            t[k][static_cast<std::size_t>(i)] = scale / static_cast<double>(levels);
        }
        t[k][63] = 0.0;
    }
    return t;
}
inline constexpr std::array<std::array<double, 64>, 17> scale_table = make_scale_table();

// The requantization factors of the 16-bit path's kernels that give t x 2^-15.
constexpr std::array<factor_row, 17> make_unit_factor_table() {
    std::array<factor_row, 17> t{};
    for (auto& row : t) row.fill(1.0f / 32768.0f);
    return t;
}
inline constexpr std::array<factor_row, 17> unit_factor_table = make_unit_factor_table();

// ---------------------------------------------------------------- matrixing

// The cosines of precise/tables.hpp's matrixing in double precision.
constexpr std::array<std::array<double, 16>, 16> make_odd_cosines() {
    std::array<std::array<double, 16>, 16> t{};
    for (int k = 0; k < 16; ++k) {
        for (int j = 0; j < 16; ++j) {
            t[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] =
                precise::detail::cos_pi64(static_cast<std::int64_t>(2 * k + 1) * (2 * j + 1));
        }
    }
    return t;
}
constexpr std::array<std::array<double, 16>, 8> make_even_cosines() {
    std::array<std::array<double, 16>, 8> t{};
    for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 16; ++c) {
            t[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] =
                precise::detail::cos_pi64(static_cast<std::int64_t>(2 * k + 1) * (2 * c));
        }
    }
    return t;
}
inline constexpr std::array<std::array<double, 16>, 16> odd_cosines = make_odd_cosines();
inline constexpr std::array<std::array<double, 16>, 8> even_cosines = make_even_cosines();

// ---------------------------------------------------------------- the ring

// A channel's ring holds, per set, the 32 values C[0..31] of which the 64
// matrixed values are made (precise/tables.hpp): V[0..15] = C[16..31],
// V[16] = 0, V[17..32] = -C[31..16], V[33..48] = -C[15..0], V[48..63] =
// -C[0..15].  Block b (of 16) starts at 32 b; the newest block is
// `position / 64` (the position of the 16-bit rings, shared), the block i sets
// older (that + i) mod 16.  Four values after the last block stay zero (a
// window read runs one value past a block: see window_lanes).
inline constexpr int kRingValues = 16 * 32 + 4;

// ---------------------------------------------------------------- windowing

// Output p sums D[p + 32 i] U_i over the 16 blocks i, U_i the value V[p]
// (i even) or V[32 + p] (i odd) of block i.  By the symmetries above
//   outputs 0..15,  i even: V[j]      =  C[16 + j]        (lane j = output j)
//   outputs 0..15,  i odd:  V[47 - j] = -C[1 + j]         (lane j = output 15 - j)
//   outputs 16..31, i odd:  V[48 + j] = -C[j]             (lane j = output 16 + j)
//   outputs 16..31, i even: V[31 - j] = -C[17 + j], j < 15, V[16] = 0
//                                                         (lane j = output 31 - j)
// so each of the four groups reads 16 consecutive values of C (from 16, 1, 0
// and 17) in lanes, and the sign and the output order go into its
// coefficients: window_lanes[g][n][j] is the coefficient of lane j of group g
// for block i = 2n (groups 0 and 3) or 2n + 1 (groups 1 and 2), 0 for the
// lane of V[16] (which reads C[32], the next block's C[0], or the zeros after
// the last block).  Each group's sum is its first product, then the others
// added with n ascending; an output is the sum of its two groups' sums, the
// even blocks' first for outputs 0..15, the odd blocks' first for 16..31.
inline constexpr int kGroupStart[4] = {16, 1, 0, 17};
constexpr std::array<std::array<std::array<double, 16>, 8>, 4> make_window_lanes() {
    std::array<std::array<std::array<double, 16>, 8>, 4> t{};
    for (int n = 0; n < 8; ++n) {
        for (int j = 0; j < 16; ++j) {
            const auto d = [](int i) { return static_cast<double>(window[static_cast<std::size_t>(i)]); };
            const int even = 64 * n;      // 32 i for i = 2n
            const int odd = 64 * n + 32;  // for i = 2n + 1
            t[0][static_cast<std::size_t>(n)][static_cast<std::size_t>(j)] = d(j + even);
            t[1][static_cast<std::size_t>(n)][static_cast<std::size_t>(j)] = -d(15 - j + odd);
            t[2][static_cast<std::size_t>(n)][static_cast<std::size_t>(j)] = -d(16 + j + odd);
            t[3][static_cast<std::size_t>(n)][static_cast<std::size_t>(j)] = j < 15 ? -d(31 - j + even) : 0.0;
        }
    }
    return t;
}
inline constexpr std::array<std::array<std::array<double, 16>, 8>, 4> window_lanes = make_window_lanes();

// ---------------------------------------------------------------- output

// Window sums are in units of the 16-bit PCM (1 = 2^-15 of full scale);
// the formats scale them by powers of two (exact).
inline constexpr double kToS24 = 256.0;
inline constexpr double kToS32 = 65536.0;
inline constexpr double kToF32 = 1.0 / 32768.0;
// Rounds to nearest, ties to even, for |v| < 2^51 (the fraction bits fall off
// at the addition).
inline constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 x 2^52

}  // namespace kavomad2::precise::wide
