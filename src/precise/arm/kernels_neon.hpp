// The NEON level of the precise synthesis kernels (aarch64 only: 32-bit ARM
// NEON flushes denormals to zero, so that level keeps the scalar kernels).
#pragma once

#include <cstdint>

#include "common/simd.hpp"
#include "precise/kernels.hpp"

namespace kavomad2::precise::arm {

void matrix_set_neon(const float* samples, float* dest) noexcept;
void matrix_set_pair_neon(const float* samples0, const float* samples1, float* dest0, float* dest1) noexcept;
void window_set_neon(const float* ring, std::int32_t position, std::int16_t* out) noexcept;
void window_set_pair_neon(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept;

}  // namespace kavomad2::precise::arm
