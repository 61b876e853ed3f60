// The window table in the order of the AVX2 windowing kernels, laid out at
// compile time from the same coefficients and by the same conversion as the
// state's window table (which Init builds and nothing changes afterwards).
//
// The kernels take sixteen output samples at a time (groups 2m and 2m + 1 of
// eight) and pair two runs of sixteen ring values with unpacklo / unpackhi,
// which yields, per 128-bit lane, the value pairs of samples 0..3 of each group
// (unpacklo) and 4..7 (unpackhi).  So for m = 0..1 and tap pair s = 0..7 the
// 32 entries at 256 m + 32 s hold the coefficient pairs of samples 0..3 of
// group 2m, 0..3 of group 2m + 1, 4..7 of group 2m and 4..7 of group 2m + 1:
// two whole 256-bit loads where the state's order needs four 128-bit loads and
// two inserts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/window_coefficients.hpp"

namespace kavomad2::synth {

// The entry at 128 g + 16 s + 2 j + h of the state's window table:
// trunc(16384 D[8 g + j + 64 s + 32 h]) (the product is exact; the conversion
// truncates toward zero).
constexpr std::int16_t window_entry(int g, int s, int j, int h) noexcept {
    return static_cast<std::int16_t>(16384.0 * synthesis_window[static_cast<std::size_t>(8 * g + j + 64 * s + 32 * h)]);
}

// The state's window table as Init builds it (build_window_table): the table
// the scalar, MMX and SSE2 windowing read.
constexpr std::array<std::int16_t, 512> build_builtin_window_table() noexcept {
    std::array<std::int16_t, 512> t{};
    for (int g = 0; g < 4; ++g) {
        for (int s = 0; s < 8; ++s) {
            for (int j = 0; j < 8; ++j) {
                for (int h = 0; h < 2; ++h) {
                    t[static_cast<std::size_t>(128 * g + 16 * s + 2 * j + h)] = window_entry(g, s, j, h);
                }
            }
        }
    }
    return t;
}

alignas(64) inline constexpr std::array<std::int16_t, 512> builtin_window_table = build_builtin_window_table();

constexpr std::array<std::int16_t, 512> build_window_lanes() noexcept {
    std::array<std::int16_t, 512> lanes{};
    for (int m = 0; m < 2; ++m) {
        for (int s = 0; s < 8; ++s) {
            for (int q = 0; q < 4; ++q) {  // quarter: (samples 0..3 | 4..7) x (group 2m | 2m + 1)
                for (int i = 0; i < 8; ++i) {
                    lanes[static_cast<std::size_t>(256 * m + 32 * s + 8 * q + i)] =
                        window_entry(2 * m + (q & 1), s, 4 * (q >> 1) + i / 2, i & 1);
                }
            }
        }
    }
    return lanes;
}

// aligned so that no 256-bit load of it crosses a cache line
alignas(64) inline constexpr std::array<std::int16_t, 512> window_lanes = build_window_lanes();

static_assert(window_entry(0, 0, 1, 1) == -7 && window_entry(0, 4, 0, 0) == 18759 && window_entry(1, 0, 5, 0) == 0 &&
              window_entry(2, 0, 4, 0) == -1 && window_entry(3, 3, 7, 1) == -18747);
static_assert(window_lanes[1] == -7 && window_lanes[128] == 18759 && window_lanes[8] == window_entry(1, 0, 0, 0) &&
              window_lanes[16] == window_entry(0, 0, 4, 0) && window_lanes[511] == window_entry(3, 7, 7, 1));

}  // namespace kavomad2::synth
