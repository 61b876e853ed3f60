// The reference kernels of the precise synthesis.
#include <cstdint>

#include "plan/granule_plan.hpp"
#include "precise/kernels.hpp"
#include "precise/tables.hpp"

namespace kavomad2::precise {

void requantize_granule(const bitstream::granule_codes& codes, const layer2::granule_plan& plan, const float* factors,
                        float* sets) noexcept {
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const layer2::granule_block& B = plan.blocks[b];
        for (int L = 0; L < 16; ++L) {
            std::uint16_t c[3] = {codes[0][16 * b + L], codes[1][16 * b + L], codes[2][16 * b + L]};
            layer2::degroup_lane(c, B, L);
            const auto mult = static_cast<std::uint16_t>(B.mult[L]);
            const std::int32_t offset =
                static_cast<std::int32_t>(static_cast<std::uint16_t>(B.d_minus1[L])) + 1 - 32768;
            const int e = (B.dest[L >> 3] & 56) + layer2::subband_of_lane(L & 7);
            const float factor = factors[16 * b + L];
            for (int s = 0; s < 3; ++s) {
                // the level index left-justified (the low half of the product), then t
                const auto u = static_cast<std::uint16_t>(static_cast<std::uint32_t>(c[s]) * mult);
                const std::int32_t t = static_cast<std::int32_t>(u) + offset;
                sets[64 * s + e] = static_cast<float>(t) * factor;
            }
        }
    }
}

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

namespace {

// Output sample p of a ring: sum over i = 0..15 of U[p + 32 i] D[p + 32 i],
// where U[p + 32 i] is the value at offset p (i even) or 32 + p (i odd) of
// the block i sets old; the first product, then the others added in order.
inline float window_sum(const float* ring, std::int32_t position, int p) noexcept {
    float acc = ring[position + p] * window[static_cast<std::size_t>(p)];
    for (int i = 1; i < 16; ++i) {
        const std::int32_t block = (position + 64 * i) & 1023;
        const float u = ring[block + ((i & 1) != 0 ? 32 : 0) + p];
        acc = acc + u * window[static_cast<std::size_t>(p + 32 * i)];
    }
    return acc;
}

}  // namespace

void window_set(const float* ring, std::int32_t position, std::int16_t* out) noexcept {
    for (int p = 0; p < 32; ++p) out[p] = to_pcm(window_sum(ring, position, p));
}

void window_set_pair(const float* ring0, const float* ring1, std::int32_t position, std::int16_t* out) noexcept {
    for (int p = 0; p < 32; ++p) {
        out[2 * p] = to_pcm(window_sum(ring0, position, p));
        out[2 * p + 1] = to_pcm(window_sum(ring1, position, p));
    }
}

}  // namespace kavomad2::precise
