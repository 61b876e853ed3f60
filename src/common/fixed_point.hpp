// The few 16/32-bit fixed-point operations of the decoder, in one place.
//
// Right shifts of signed values are arithmetic (C++20 defines them so).  Sums
// that may wrap modulo 2^32 are formed on unsigned values, since signed
// overflow is undefined; wrap16 and sat16 are the two ways a value is brought
// back to 16 bits.
#pragma once

#include <cstdint>

namespace kavomad2::fx {

// Clamp to -32768..32767.
constexpr std::int16_t sat16(std::int32_t v) noexcept {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Reduce modulo 65536 into -32768..32767 (intended wrap-around).
constexpr std::int16_t wrap16(std::int32_t v) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// 32-bit sum modulo 2^32, read back as signed (intended wrap-around).
constexpr std::int32_t add_wrap32(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Exact 16 x 16 -> 32-bit product.
constexpr std::int32_t mul16(std::int16_t a, std::int16_t b) noexcept {
    return static_cast<std::int32_t>(a) * static_cast<std::int32_t>(b);
}

// High and low halves of a 16 x 16-bit product (the packed multiply-high and
// multiply-low instructions): high rounds toward minus infinity.
constexpr std::int16_t mulhi16(std::int16_t a, std::int16_t b) noexcept {
    return static_cast<std::int16_t>(mul16(a, b) >> 16);
}
constexpr std::int16_t mullo16(std::int16_t a, std::int16_t b) noexcept { return wrap16(mul16(a, b)); }

static_assert(sat16(40000) == 32767 && sat16(-40000) == -32768);
static_assert(wrap16(65535) == -1 && wrap16(32768) == -32768);
static_assert(add_wrap32(INT32_MAX, 1) == INT32_MIN);
static_assert(mulhi16(-1, 1) == -1);

}  // namespace kavomad2::fx
