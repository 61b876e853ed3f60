// Matrixing, scalar reference: V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) x[k]
// through the symmetric decomposition of the 32-point cosine transform.
//
// Units: x in 2^-14, coefficients T = -16384 cos(...), so each product is an
// exact 32-bit value (|T| <= 16384, |y| <= 32768) and the rounded shift by 16
// leaves u[b] ~ -C[b] / 4 in the units of x.  Sums wrap modulo 2^32.
#include "common/fixed_point.hpp"
#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"

namespace kavomad2::synth {

void matrix_set(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept {
    using fx::add_wrap32;
    const std::int32_t n = matrix_width(sblimit);
    std::int32_t x[32];
    for (int k = 0; k < 32; ++k) x[k] = k < n ? samples[k] : 0;

    std::int32_t R[32];
    for (int r = 0; r < 32; ++r) {
        const std::int16_t* T = builtin_matrix_table16.data() + 16 * r;
        std::int32_t S = 0;
        if ((r & 1) == 0) {
            // odd b: differences of mirrored subbands, saturated
            for (int k = 0; k < 16; ++k) S = add_wrap32(S, T[k] * fx::sat16(x[k] - x[31 - k]));
        } else if ((r & 3) == 1) {
            // b = 2 (mod 4): four-term combinations, wrapped
            for (int k = 0; k < 8; ++k) {
                S = add_wrap32(S, T[k] * fx::wrap16(x[k] + x[31 - k] - x[15 - k] - x[16 + k]));
            }
        } else {
            // b = 0 (mod 4)
            for (int k = 0; k < 8; ++k) {
                S = add_wrap32(S, T[k] * fx::wrap16(x[k] + x[31 - k] + x[15 - k] + x[16 + k]));
            }
        }
        R[r] = add_wrap32(S, 32768) >> 16;  // always within -32768..32767
    }

    for (int r = 0; r < 16; ++r) dest[15 - r] = fx::sat16(-R[r]);
    dest[16] = 0;
    for (int r = 0; r < 32; ++r) dest[17 + r] = static_cast<std::int16_t>(R[r]);
    for (int r = 16; r < 31; ++r) dest[79 - r] = static_cast<std::int16_t>(R[r]);
}

void matrix_set_pair(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                     std::int16_t* dest1, std::int32_t sblimit) noexcept {
    matrix_set(samples0, dest0, sblimit);
    matrix_set(samples1, dest1, sblimit);
}

}  // namespace kavomad2::synth
