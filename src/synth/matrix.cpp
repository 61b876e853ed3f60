// Matrixing, scalar reference: V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) x[k]
// through the symmetric decomposition of the 32-point cosine transform.
//
// Units: x in 2^-14, coefficients T = -16384 cos(...), so each product is an
// exact 32-bit value (|T| <= 16384, |y| <= 32768) and the rounded shift by 16
// leaves u[b] ~ -C[b] / 4 in the units of x.  Sums wrap modulo 2^32, so the
// order of their terms does not matter: the combined inputs are formed once
// and each row kind is summed input by input over all its rows at once, from
// the table transposed.
#include "common/fixed_point.hpp"
#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"

namespace kavomad2::synth {
namespace {

// The table by input: for each kind of row, entry [k][i] is T[row i of the
// kind][k]: the sixteen rows r = 2 i (odd b, the differences), the eight rows
// r = 4 i + 1 (b = 2 mod 4) and the eight rows r = 4 i + 3 (b = 0 mod 4).
struct transposed_table {
    std::int16_t differences[16][16];
    std::int16_t kind1[8][8];
    std::int16_t kind3[8][8];
};

constexpr transposed_table make_transposed_table() noexcept {
    transposed_table t{};
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i) t.differences[k][i] = builtin_matrix_table16[static_cast<std::size_t>(32 * i + k)];
    }
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
            t.kind1[k][i] = builtin_matrix_table16[static_cast<std::size_t>(16 * (4 * i + 1) + k)];
            t.kind3[k][i] = builtin_matrix_table16[static_cast<std::size_t>(16 * (4 * i + 3) + k)];
        }
    }
    return t;
}

alignas(64) constexpr transposed_table matrix_by_input = make_transposed_table();

// (S + 32768) >> 16 of a wrapped sum: always within -32768..32767.
inline std::int32_t rounded(std::uint32_t sum) noexcept { return static_cast<std::int32_t>(sum + 32768u) >> 16; }

}  // namespace

void matrix_set(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept {
    const std::int32_t n = matrix_width(sblimit);
    std::int32_t x[32];
    for (int k = 0; k < 32; ++k) x[k] = k < n ? samples[k] : 0;

    // differences of mirrored subbands, saturated; four-term combinations, wrapped
    std::int16_t d[16];
    for (int k = 0; k < 16; ++k) d[k] = fx::sat16(x[k] - x[31 - k]);
    std::int16_t c1[8];
    std::int16_t c3[8];
    for (int k = 0; k < 8; ++k) {
        const std::int32_t outer = x[k] + x[31 - k];
        const std::int32_t inner = x[15 - k] + x[16 + k];
        c1[k] = fx::wrap16(outer - inner);
        c3[k] = fx::wrap16(outer + inner);
    }

    std::uint32_t sd[16] = {};
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i)
            sd[i] += static_cast<std::uint32_t>(fx::mul16(matrix_by_input.differences[k][i], d[k]));
    }
    std::uint32_t s1[8] = {};
    std::uint32_t s3[8] = {};
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
            s1[i] += static_cast<std::uint32_t>(fx::mul16(matrix_by_input.kind1[k][i], c1[k]));
            s3[i] += static_cast<std::uint32_t>(fx::mul16(matrix_by_input.kind3[k][i], c3[k]));
        }
    }

    std::int32_t R[32];
    for (int i = 0; i < 16; ++i) R[2 * i] = rounded(sd[i]);
    for (int i = 0; i < 8; ++i) {
        R[4 * i + 1] = rounded(s1[i]);
        R[4 * i + 3] = rounded(s3[i]);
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
