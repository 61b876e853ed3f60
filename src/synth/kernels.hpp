// The synthesis kernels behind one seam.  The scalar kernels define the
// results; every other implementation must match them bit for bit.  The choice
// is made once, into an immutable table.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/simd.hpp"

namespace kavomad2::synth {

// Matrixes 32 subband samples (units of 2^-14) into dest[0..63] of a ring.
// table16 is matrix_table16 [32][16]; subbands at or above the matrix width
// max(sblimit, 16) rounded up to a multiple of 4 are never read.  Kernels without
// reads_matrix_table (the SSE2 and AVX2 ones) ignore table16 and read the same cosine
// table built at compile time in their own layout (synth/matrix_lanes.hpp);
// the state's table never changes after Init, so the result is the same.
using matrix_fn = void (*)(const std::int16_t* samples, const std::int16_t* table16, std::int16_t* dest,
                           std::int32_t sblimit);

// Windows a 1024-entry ring whose newest values start at position (a multiple
// of 64) into 32 PCM samples at dest.
using window_fn = void (*)(const std::int16_t* window_table, const std::int16_t* ring, std::int16_t* dest,
                           std::int32_t position);

// As window_fn for the right channel, writing out[2p] = stage[p] and
// out[2p + 1] = the right sample p.
using window_interleaved_fn = void (*)(const std::int16_t* window_table, const std::int16_t* ring, std::int16_t* out,
                                       std::int32_t position, const std::int16_t* stage);

// Both channels of a set at once: ring0 windowed into stage[0..31] (the left
// samples, as window_fn to pcm_stage), ring1 into the right samples, and the
// 64 interleaved samples to out; equal to window_fn (ring0 -> stage) followed
// by window_interleaved_fn (ring1, out, stage).
using window_pair_fn = void (*)(const std::int16_t* window_table, const std::int16_t* ring0, const std::int16_t* ring1,
                                std::int16_t* out, std::int32_t position, std::int16_t* stage);

// One channel, two sets: ring windowed at position into out[0..31]; then
// later[0..63], the matrixed values of the next set, stored at the next
// position (position - 64, mod 1024) and the ring windowed there into
// out[32..63].
using window_two_fn = void (*)(const std::int16_t* window_table, std::int16_t* ring, const std::int16_t* later,
                               std::int16_t* out, std::int32_t position);

// Both channels of a set: matrix_fn on (samples0, dest0) and on (samples1, dest1).
using matrix_pair_fn = void (*)(const std::int16_t* samples0, const std::int16_t* samples1, const std::int16_t* table16,
                                std::int16_t* dest0, std::int16_t* dest1, std::int32_t sblimit);

struct kernels {
    const char* name;
    matrix_fn matrix_set;
    window_fn window_set;
    window_interleaved_fn window_set_interleaved;
    window_pair_fn window_set_pair;
    matrix_pair_fn matrix_set_pair;
    window_two_fn window_set_two;
    // false where the windowing kernels take the window table from the
    // built-in copy in their own order (synth/window_lanes.hpp) instead of
    // window_table: the same values, since the state's table never changes
    // after Init
    bool reads_window_table;
    // false where the matrix kernels take the cosine table from the built-in
    // copy in their own layout (synth/matrix_lanes.hpp) instead of table16
    bool reads_matrix_table;
};

// The plain reference kernels.
const kernels& scalar_kernels() noexcept;

// The kernels of a level, or null when the level is not available (not
// compiled in, or not supported by the processor).
const kernels* kernels_for(simd::level l) noexcept;

// The kernels in use: chosen on first use from the build and the processor
// (and the KAVOMAD2_SIMD environment variable), then fixed.
const kernels& active_kernels() noexcept;

// Scalar reference kernels, also callable directly.
void matrix_set(const std::int16_t* samples, const std::int16_t* table16, std::int16_t* dest,
                std::int32_t sblimit) noexcept;
void window_set(const std::int16_t* window_table, const std::int16_t* ring, std::int16_t* dest,
                std::int32_t position) noexcept;
void window_set_interleaved(const std::int16_t* window_table, const std::int16_t* ring, std::int16_t* out,
                            std::int32_t position, const std::int16_t* stage) noexcept;

void matrix_set_pair(const std::int16_t* samples0, const std::int16_t* samples1, const std::int16_t* table16,
                     std::int16_t* dest0, std::int16_t* dest1, std::int32_t sblimit) noexcept;
void window_set_pair(const std::int16_t* window_table, const std::int16_t* ring0, const std::int16_t* ring1,
                     std::int16_t* out, std::int32_t position, std::int16_t* stage) noexcept;
void window_set_two(const std::int16_t* window_table, std::int16_t* ring, const std::int16_t* later,
                    std::int16_t* out, std::int32_t position) noexcept;

// window_set_two from a level's window_set: the first set, the later values
// into the ring, the second set.
template <window_fn Window>
void window_set_two_with(const std::int16_t* window_table, std::int16_t* ring, const std::int16_t* later,
                         std::int16_t* out, std::int32_t position) noexcept {
    Window(window_table, ring, out, position);
    const std::int32_t next = (position - 64) & 1023;
    std::memcpy(ring + next, later, 64 * sizeof(std::int16_t));
    Window(window_table, ring, out + 32, next);
}

// max(sblimit, 16) brought up to a multiple of 4.
constexpr std::int32_t matrix_width(std::int32_t sblimit) noexcept {
    return ((sblimit > 16 ? sblimit : 16) + 3) & ~3;
}

}  // namespace kavomad2::synth
