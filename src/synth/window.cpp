// Windowing, scalar reference: 512-tap synthesis window over the ring.
//
// The ring holds V / 4 in units of 2^-14 and the window D x 16384, so the sum of
// the sixteen products shifted right by 11 is PCM in units of 2^-15.  The sum
// wraps modulo 2^32; the result saturates; no rounding term.
#include "common/fixed_point.hpp"
#include "synth/kernels.hpp"
#include "synth/window_lanes.hpp"

namespace kavomad2::synth {
namespace {

inline std::int16_t window_sample(const std::int16_t* ring, std::int32_t position, int p) noexcept {
    const std::int16_t* w = builtin_window_table.data() + 128 * (p >> 3) + 2 * (p & 7);
    std::int32_t acc = 0;
    for (int s = 0; s < 8; ++s) {
        const std::int16_t a = ring[(position + p + 128 * s) & 1023];
        const std::int16_t b = ring[(position + p + 96 + 128 * s) & 1023];
        acc = fx::add_wrap32(acc, fx::mul16(a, w[16 * s]));
        acc = fx::add_wrap32(acc, fx::mul16(b, w[16 * s + 1]));
    }
    return fx::sat16(acc >> 11);
}

}  // namespace

void window_set(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept {
    for (int p = 0; p < 32; ++p) dest[p] = window_sample(ring, position, p);
}

void window_set_interleaved(const std::int16_t* ring, std::int16_t* out, std::int32_t position,
                            const std::int16_t* stage) noexcept {
    for (int p = 0; p < 32; ++p) {
        out[2 * p] = stage[p];
        out[2 * p + 1] = window_sample(ring, position, p);
    }
}

void window_set_pair(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out, std::int32_t position,
                     std::int16_t* stage) noexcept {
    window_set(ring0, stage, position);
    window_set_interleaved(ring1, out, position, stage);
}

void window_set_two(std::int16_t* ring, const std::int16_t* later, std::int16_t* out, std::int32_t position) noexcept {
    window_set_two_with<&window_set>(ring, later, out, position);
}

}  // namespace kavomad2::synth
