// Fixed-point tables of the synthesis filterbank, built once by Init.  The only
// floating point of the decoder is here.
#pragma once

#include <array>
#include <cstdint>

#include "kavomad2.h"

namespace kavomad2::synth {

// Both channels' rings to silence.
void clear_synth_buffers(decoder_state& state) noexcept;

// [row][k] = nearest integer to -16384 cos((2k + 1) b pi / 64), b = 31 - row,
// halves away from zero.
void build_matrix_table(std::int32_t (&matrix_table)[32][16]) noexcept;

void narrow_matrix_table(std::int16_t (&matrix_table16)[32][16], const std::int32_t (&matrix_table)[32][16]) noexcept;

// [128 g + 16 s + 2 j + h] = trunc(16384 D[8 g + j + 64 s + 32 h]): per group g of
// eight output samples and tap pair s, the coefficient pairs of samples j = 0..7.
void build_window_table(const std::array<double, 512>& coefficients, std::int16_t (&window_table)[512]) noexcept;

}  // namespace kavomad2::synth
