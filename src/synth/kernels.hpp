// The synthesis kernels of a kernel level (the record sits in the level's
// kernel context, dsp/dsp.hpp; synth/kernels_for.hpp fills it).  The scalar
// kernels define the results; every other implementation must match them bit
// for bit.
//
// The kernels read the built-in copies of the cosine and window tables
// (synth/matrix_lanes.hpp, synth/window_lanes.hpp), equal entry for entry to
// the tables Init builds into the state, which nothing changes afterwards; so
// none takes a table argument.
#pragma once

#include <cstdint>
#include <cstring>

namespace kavomad2::synth {

// Matrixes 32 subband samples (units of 2^-14) into dest[0..63] of a ring.
// Subbands at or above the matrix width max(sblimit, 16) rounded up to a
// multiple of 4 are never read.
using matrix_fn = void (*)(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept;

// Windows a 1024-entry ring whose newest values start at position (a multiple
// of 64) into 32 PCM samples at dest.
using window_fn = void (*)(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept;

// Both channels of a set: matrix_fn on (samples0, dest0) and on (samples1, dest1).
using matrix_pair_fn = void (*)(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                                std::int16_t* dest1, std::int32_t sblimit) noexcept;

// Both channels of a set at once: ring0 windowed into stage[0..31] (the left
// samples, as window_fn), ring1 into the right samples, and the 64
// interleaved samples to out (out[2p] = stage[p], out[2p + 1] = right p).
using window_pair_fn = void (*)(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                                std::int32_t position, std::int16_t* stage) noexcept;

// One channel, two sets: ring windowed at position into out[0..31]; then
// later[0..63], the matrixed values of the next set, stored at the next
// position (position - 64, mod 1024) and the ring windowed there into
// out[32..63].
using window_two_fn = void (*)(std::int16_t* ring, const std::int16_t* later, std::int16_t* out,
                               std::int32_t position) noexcept;

// The kernels of the family, each as X(family, type, field, scalar reference).
// This list is the only place that names them: the record, its scalar
// reference, the completeness check, the kernel test and the kernel benchmark
// all expand it.
#define KAVOMAD2_SYNTH_KERNELS(X)                                                 \
    X(synth, matrix_pair_fn, matrix_set_pair, ::kavomad2::synth::matrix_set_pair) \
    X(synth, window_pair_fn, window_set_pair, ::kavomad2::synth::window_set_pair) \
    X(synth, window_two_fn, window_set_two, ::kavomad2::synth::window_set_two)

struct kernels {
#define KAVOMAD2_KERNEL_FIELD(family, type, field, reference) type field;
    KAVOMAD2_SYNTH_KERNELS(KAVOMAD2_KERNEL_FIELD)
#undef KAVOMAD2_KERNEL_FIELD
};

// Scalar reference kernels, also callable directly.
void matrix_set(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept;
void window_set(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept;
// As window_set for the right channel, writing out[2p] = stage[p] and
// out[2p + 1] = the right sample p.
void window_set_interleaved(const std::int16_t* ring, std::int16_t* out, std::int32_t position,
                            const std::int16_t* stage) noexcept;

void matrix_set_pair(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                     std::int16_t* dest1, std::int32_t sblimit) noexcept;
void window_set_pair(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out, std::int32_t position,
                     std::int16_t* stage) noexcept;
void window_set_two(std::int16_t* ring, const std::int16_t* later, std::int16_t* out, std::int32_t position) noexcept;

// window_set_two from a level's window_set: the first set, the later values
// into the ring, the second set.
template <window_fn Window>
void window_set_two_with(std::int16_t* ring, const std::int16_t* later, std::int16_t* out,
                         std::int32_t position) noexcept {
    Window(ring, out, position);
    const std::int32_t next = (position - 64) & 1023;
    std::memcpy(ring + next, later, 64 * sizeof(std::int16_t));
    Window(ring, out + 32, next);
}

// max(sblimit, 16) brought up to a multiple of 4.
constexpr std::int32_t matrix_width(std::int32_t sblimit) noexcept { return ((sblimit > 16 ? sblimit : 16) + 3) & ~3; }

}  // namespace kavomad2::synth
