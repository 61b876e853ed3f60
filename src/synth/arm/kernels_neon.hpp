// ARM NEON synthesis kernels, bit-exact with the scalar ones in synth/matrix.cpp
// and synth/window.cpp, reading the same built-in tables.  On 32-bit ARM they
// may only be called when the processor has NEON (the kernel context checks).
#pragma once

#include <cstdint>

namespace kavomad2::synth::arm {

void matrix_set_pair_neon(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                          std::int16_t* dest1, std::int32_t sblimit) noexcept;
void window_set_neon(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept;
void window_set_pair_neon(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                          std::int32_t position, std::int16_t* stage) noexcept;

}  // namespace kavomad2::synth::arm
