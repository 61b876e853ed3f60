#include "synth/tables.hpp"

#include <cmath>

namespace kavomad2::synth {

void clear_synth_buffers(decoder_state& state) noexcept {
    for (auto& ring : state.synth_buffer) {
        for (auto& v : ring) v = 0;
    }
}

void build_matrix_table(std::int32_t (&matrix_table)[32][16]) noexcept {
    constexpr double kPiOver64 = 0.04908738521234047;  // 3.14159265358979 / 64
    // Every angle (2k + 1) b pi / 64 is a whole multiple m of pi / 64, and
    // cos(m pi / 64) follows from its values for m = 0..32 by the symmetries of
    // the cosine: 33 calls instead of 512.  No entry lies within 0.01 of a
    // rounding tie, so the last bits of each cosine do not matter.
    double quarter[33];
    for (int m = 0; m <= 32; ++m) quarter[m] = std::cos(m * kPiOver64);
    const auto cos_m = [&quarter](int m) {
        m &= 127;                                        // period 2 pi
        if (m > 64) m = 128 - m;                         // cos(2 pi - x) = cos(x)
        return m <= 32 ? quarter[m] : -quarter[64 - m];  // cos(pi - x) = -cos(x)
    };
    for (int r = 0; r < 32; ++r) {
        const int b = 31 - r;
        for (int k = 0; k < 16; ++k) {
            const int i = 2 * k + 1;
            const double v = cos_m(i * b) * -16384.0;
            // nearest integer, halves away from zero (no entry lies near a tie)
            matrix_table[r][k] = static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        }
    }
}

void narrow_matrix_table(std::int16_t (&matrix_table16)[32][16], const std::int32_t (&matrix_table)[32][16]) noexcept {
    for (int r = 0; r < 32; ++r) {
        for (int k = 0; k < 16; ++k) matrix_table16[r][k] = static_cast<std::int16_t>(matrix_table[r][k]);
    }
}

void build_window_table(const std::array<double, 512>& coefficients, std::int16_t (&window_table)[512]) noexcept {
    for (int g = 0; g < 4; ++g) {
        for (int s = 0; s < 8; ++s) {
            for (int j = 0; j < 8; ++j) {
                for (int h = 0; h < 2; ++h) {
                    const double d = coefficients[static_cast<std::size_t>(8 * g + j + 64 * s + 32 * h)];
                    // 16384 x D is exact in double; the cast truncates toward zero
                    window_table[128 * g + 16 * s + 2 * j + h] = static_cast<std::int16_t>(16384.0 * d);
                }
            }
        }
    }
}

}  // namespace kavomad2::synth
