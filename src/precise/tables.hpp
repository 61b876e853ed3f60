// Constant data of the precise path, computed at compile time in double
// precision and rounded once to single precision.
//
// Units: a subband sample is a float with full scale 1.0; the window
// coefficients carry the factor 32768, so the window sums come out directly in
// units of the 16-bit PCM (1 LSB = 2^-15 of full scale).
#pragma once

#include <array>
#include <cstdint>

#include "common/requant_tables.hpp"
#include "synth/window_coefficients.hpp"

namespace kavomad2::precise {

namespace detail {

inline constexpr double kPi = 3.14159265358979323846;

// cos(x) and sin(x) for |x| <= pi/4 by their series, to the last bit of a
// double or one unit of it.
constexpr double series_cos(double x) {
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 14; ++n) {
        term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
        sum += term;
    }
    return sum;
}
constexpr double series_sin(double x) {
    double term = x, sum = x;
    for (int n = 1; n < 14; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

// cos(m pi / 64) for any integer m, folded into the first octant.
constexpr double cos_pi64(std::int64_t m) {
    m %= 128;
    if (m < 0) m += 128;
    if (m > 64) m = 128 - m;  // cos(2 pi - a) = cos(a)
    double sign = 1.0;
    if (m > 32) {  // cos(pi - a) = -cos(a)
        m = 64 - m;
        sign = -1.0;
    }
    if (m > 16) return sign * series_sin(static_cast<double>(32 - m) * kPi / 64.0);
    return sign * series_cos(static_cast<double>(m) * kPi / 64.0);
}

// 2^(-r/3) for r = 0, 1, 2.
inline constexpr double kCubeRootSteps[3] = {1.0, 0.79370052598409973737585281963615,
                                             0.62996052494743658238360530363911};

constexpr double pow2(int e) {
    double v = 1.0;
    for (; e > 0; --e) v *= 2.0;
    for (; e < 0; ++e) v *= 0.5;
    return v;
}

}  // namespace detail

// ---------------------------------------------------------------- requantization

// factor[class][i]: the sample of a level index u of a class with w-bit
// indexes, L levels and offset D, at scale-factor index i, is
//     t x factor,   t = u 2^(16 - w) - 32768 + D x 32768,
// t being s''' + D in units of 2^-15 (an integer, |t| <= 49152), and
//     factor = C x 2^(1 - i/3) x 2^-15 = 2^(w - 15) / L x 2^(1 - i/3),
// C = 2^w / L the class's requantization factor.  Index 63 has factor 0: a
// part that carries it is silent.
using factor_row = std::array<float, 64>;

constexpr std::array<factor_row, 17> make_factor_table() {
    std::array<factor_row, 17> t{};
    for (std::size_t k = 0; k < 17; ++k) {
        const std::uint32_t levels = kavomad2::kClassLevels[k];
        const int w = kavomad2::detail::level_width(levels);
        for (int i = 0; i < 63; ++i) {
            const int j = i / 3;
            const double scale = detail::kCubeRootSteps[i % 3] * detail::pow2(1 - j + w - 15);
            t[k][static_cast<std::size_t>(i)] = static_cast<float>(scale / static_cast<double>(levels));
        }
        t[k][63] = 0.0f;
    }
    return t;
}
inline constexpr std::array<factor_row, 17> factor_table = make_factor_table();

// The offset D x 32768 of each class is kavomad2::l2_d_table (16384 for the
// grouped classes, 2^(16 - w) for the others), shared with the 16-bit path.

// The class of a Layer I allocation a = 1..14 (2^(a+1) - 1 levels).
inline constexpr std::array<std::int32_t, 15> layer1_class{-1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---------------------------------------------------------------- matrixing

// The matrixed values of a set are V[i] = sum over k of
// cos((16 + i)(2k + 1) pi / 64) x[k].  With C[b] = sum over k of
// cos((2k + 1) b pi / 64) x[k] they are
//     V[0..15] = C[16..31], V[16] = 0, V[17..48] = -C[31..0], V[49..63] = -C[1..15],
// so 32 values C[0..31] make the 64.  Replacing k by 31 - k multiplies the
// cosine by (-1)^b, and for b = 2c replacing k by 15 - k multiplies it by
// (-1)^c, so with s[k] = x[k] + x[31 - k], d[k] = x[k] - x[31 - k] (k < 16):
//     C[2j + 1] = sum over k < 16 of cos((2k + 1)(2j + 1) pi / 64) d[k],
//     C[2c]     = sum over k < 8 of cos((2k + 1) c pi / 32) y_c[k],
//     y_c[k]    = s[k] + s[15 - k] for even c, s[k] - s[15 - k] for odd c,
// j, c = 0..15: 16 x 16 + 16 x 8 products for the 32 values.
// odd_coefficients[k][j] and even_coefficients[k][c] are the cosines of term k.
constexpr std::array<std::array<float, 16>, 16> make_odd_coefficients() {
    std::array<std::array<float, 16>, 16> t{};
    for (int k = 0; k < 16; ++k) {
        for (int j = 0; j < 16; ++j) {
            t[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] =
                static_cast<float>(detail::cos_pi64(static_cast<std::int64_t>(2 * k + 1) * (2 * j + 1)));
        }
    }
    return t;
}
constexpr std::array<std::array<float, 16>, 8> make_even_coefficients() {
    std::array<std::array<float, 16>, 8> t{};
    for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 16; ++c) {
            t[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] =
                static_cast<float>(detail::cos_pi64(static_cast<std::int64_t>(2 * k + 1) * (2 * c)));
        }
    }
    return t;
}
alignas(64) inline constexpr std::array<std::array<float, 16>, 16> odd_coefficients = make_odd_coefficients();
alignas(64) inline constexpr std::array<std::array<float, 16>, 8> even_coefficients = make_even_coefficients();

// ---------------------------------------------------------------- windowing

// D[0..511] x 32768 in single precision (on cache-line boundaries, as the
// tables above, for whole-line vector loads): output sample p takes
// D[p + 32 i] for i = 0..15.
constexpr std::array<float, 512> make_window() {
    std::array<float, 512> t{};
    for (std::size_t i = 0; i < 512; ++i) t[i] = static_cast<float>(synth::synthesis_window[i]) * 32768.0f;
    return t;
}
alignas(64) inline constexpr std::array<float, 512> window = make_window();

}  // namespace kavomad2::precise
