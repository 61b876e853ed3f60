// Windowing, scalar reference: 512-tap synthesis window over the ring.
//
// The ring holds V / 4 in units of 2^-14 and the window D x 16384, so the sum of
// the sixteen products shifted right by 11 is PCM in units of 2^-15.  The sum
// wraps modulo 2^32, so the order of its terms does not matter; the result
// saturates; no rounding term.
//
// Output p takes, for tap pair s, the ring values at position + p + 128 s and
// position + p + 96 + 128 s.  With position a multiple of 32 (the ring
// position always moves in steps of 64) each of the sixteen runs of 32 values
// lies whole inside the ring, so the sums go run by run over all 32 outputs at
// once: no index masking per tap, and loops the compiler can widen.  Any other
// position takes the plain form, which masks every index.
#include "common/fixed_point.hpp"
#include "synth/kernels.hpp"
#include "synth/window_lanes.hpp"

namespace kavomad2::synth {
namespace {

// The window table by run: entry 32 t + p is the coefficient of output p for
// run t = 2 s + h (h = 0 the run at 128 s, h = 1 the one at 96 + 128 s).
constexpr std::array<std::int16_t, 512> make_window_runs() noexcept {
    std::array<std::int16_t, 512> t{};
    for (int run = 0; run < 16; ++run) {
        for (int p = 0; p < 32; ++p) {
            t[static_cast<std::size_t>(32 * run + p)] = builtin_window_table[static_cast<std::size_t>(
                128 * (p >> 3) + 16 * (run >> 1) + 2 * (p & 7) + (run & 1))];
        }
    }
    return t;
}

alignas(64) constexpr std::array<std::int16_t, 512> window_runs = make_window_runs();

// One run's products added to the 32 sums.
inline void add_run(std::uint32_t* __restrict acc, const std::int16_t* __restrict u,
                    const std::int16_t* __restrict w) noexcept {
    for (int p = 0; p < 32; ++p) acc[p] += static_cast<std::uint32_t>(fx::mul16(u[p], w[p]));
}

// The 32 wrapped sums of a ring at a position that is a multiple of 32.
inline void window_sums(const std::int16_t* ring, std::int32_t position, std::uint32_t (&acc)[32]) noexcept {
    for (std::uint32_t& a : acc) a = 0;
    for (int s = 0; s < 8; ++s) {
        const auto a = static_cast<std::size_t>((position + 128 * s) & 1023);
        const auto b = static_cast<std::size_t>((position + 128 * s + 96) & 1023);
        add_run(acc, ring + a, window_runs.data() + 64 * s);
        add_run(acc, ring + b, window_runs.data() + 64 * s + 32);
    }
}

// Output p at any position, every index masked.
inline std::int16_t window_sample_masked(const std::int16_t* ring, std::int32_t position, int p) noexcept {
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

inline std::int16_t pcm(std::uint32_t sum) noexcept { return fx::sat16(static_cast<std::int32_t>(sum) >> 11); }

}  // namespace

void window_set(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept {
    if ((position & 31) != 0) {
        for (int p = 0; p < 32; ++p) dest[p] = window_sample_masked(ring, position, p);
        return;
    }
    std::uint32_t acc[32];
    window_sums(ring, position, acc);
    for (int p = 0; p < 32; ++p) dest[p] = pcm(acc[p]);
}

void window_set_interleaved(const std::int16_t* ring, std::int16_t* out, std::int32_t position,
                            const std::int16_t* stage) noexcept {
    if ((position & 31) != 0) {
        for (int p = 0; p < 32; ++p) {
            out[2 * p] = stage[p];
            out[2 * p + 1] = window_sample_masked(ring, position, p);
        }
        return;
    }
    std::uint32_t acc[32];
    window_sums(ring, position, acc);
    for (int p = 0; p < 32; ++p) {
        out[2 * p] = stage[p];
        out[2 * p + 1] = pcm(acc[p]);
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
