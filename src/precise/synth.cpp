// The reference kernels of the precise synthesis.
#include <cstdint>

#include "plan/granule_plan.hpp"
#include "precise/kernels.hpp"
#include "precise/tables.hpp"

namespace kavomad2::precise {

void matrix_set(const float* samples, float* dest) noexcept {
    // the mirrored sums and differences
    float sums[16];
    float diffs[16];
    for (int k = 0; k < 16; ++k) {
        sums[k] = samples[k] + samples[31 - k];
        diffs[k] = samples[k] - samples[31 - k];
    }
    float even_terms[8];
    float odd_terms[8];
    for (int k = 0; k < 8; ++k) {
        even_terms[k] = sums[k] + sums[15 - k];
        odd_terms[k] = sums[k] - sums[15 - k];
    }
    // each value: the first product, then the others added one by one, k ascending
    float c[32];
    for (int j = 0; j < 16; ++j) {
        float acc = odd_coefficients[0][static_cast<std::size_t>(j)] * diffs[0];
        for (int k = 1; k < 16; ++k) {
            acc = acc + odd_coefficients[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] * diffs[k];
        }
        c[2 * j + 1] = acc;
    }
    for (int m = 0; m < 16; ++m) {
        const float* y = (m & 1) != 0 ? odd_terms : even_terms;
        float acc = even_coefficients[0][static_cast<std::size_t>(m)] * y[0];
        for (int k = 1; k < 8; ++k) {
            acc = acc + even_coefficients[static_cast<std::size_t>(k)][static_cast<std::size_t>(m)] * y[k];
        }
        c[2 * m] = acc;
    }
    const float* upper = c + 16;  // C[16..31]
    const float* lower = c;       // C[0..15]
    // V[0..15] = C[16..31]; V[16] = 0; V[17..32] = -C[31..16];
    // V[33..48] = -C[15..0]; V[48..63] = -C[0..15] (V[48] = -C[0] twice)
    for (int m = 0; m < 16; ++m) dest[m] = upper[m];
    dest[16] = 0.0f;
    for (int m = 0; m < 16; ++m) dest[17 + m] = -upper[15 - m];
    for (int m = 0; m < 16; ++m) dest[33 + m] = -lower[15 - m];
    for (int m = 0; m < 16; ++m) dest[48 + m] = -lower[m];
}

void matrix_set_pair(const float* samples0, const float* samples1, float* dest0, float* dest1) noexcept {
    matrix_set(samples0, dest0);
    matrix_set(samples1, dest1);
}

namespace {

// acc[p] = acc[p] + u[p] d[p] for the 32 outputs.
inline void add_products(float* __restrict acc, const float* __restrict u, const float* __restrict d) noexcept {
    for (int p = 0; p < 32; ++p) acc[p] = acc[p] + u[p] * d[p];
}

// The 32 window sums of a ring.  Output p is the sum over i = 0..15 of
// U[p + 32 i] D[p + 32 i], where U[p + 32 i] is the value at offset p (i
// even) or 32 + p (i odd) of the block i sets old: the first product, then
// the others added in order of i, all 32 outputs side by side (the loop over
// i unrolled whole, so that the compiler keeps each step over the 32 outputs
// a vector loop rather than jamming two steps into one scalar loop).
inline void window_sums(const float* ring, std::int32_t position, float (&acc)[32]) noexcept {
    const float* first = ring + position;
    for (int p = 0; p < 32; ++p) acc[p] = first[p] * window[static_cast<std::size_t>(p)];
#pragma GCC unroll 16
    for (int i = 1; i < 16; ++i) {
        const auto at = static_cast<std::size_t>(((position + 64 * i) & 1023) + ((i & 1) != 0 ? 32 : 0));
        add_products(acc, ring + at, window.data() + 32 * i);
    }
}

}  // namespace

void window_set(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    float acc[32];
    window_sums(ring, position, acc);
    for (int p = 0; p < 32; ++p) out[p] = to_pcm(acc[p]);
}

void window_set_pair(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept {
    float left[32];
    float right[32];
    window_sums(ring0, position, left);
    window_sums(ring1, position, right);
    for (int p = 0; p < 32; ++p) {
        out[2 * p] = to_pcm(left[p]);
        out[2 * p + 1] = to_pcm(right[p]);
    }
}

void window_set_mix(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept {
    float left[32];
    float right[32];
    window_sums(ring0, position, left);
    window_sums(ring1, position, right);
    for (int p = 0; p < 32; ++p) out[p] = to_pcm((left[p] + right[p]) * 0.5f);
}

}  // namespace kavomad2::precise
