// The matrixing's cosine table built at compile time, and the same numbers laid
// out for the two-channel AVX2 matrix kernel (the SSE2 kernel reads the low
// halves of that layout).
//
// matrix_coefficient(r, k) is the entry matrix_table16[r][k] that Init builds
// (build_matrix_table, narrow_matrix_table): the nearest integer to
// -16384 cos((2k + 1) b pi / 64), b = 31 - r, halves away from zero.  No entry
// lies within 0.01 of a rounding tie, so a cosine good to about 1e-15 rounds to
// the same integers as the library's std::cos.  The tables never change after
// Init, so a kernel that reads this copy computes what it would compute from
// the state's table.
#pragma once

#include <array>
#include <cstdint>

namespace kavomad2::synth {

namespace matrix_lanes_detail {

// cos(m pi / 64) for 0 <= m <= 32 (angles in [0, pi / 2]), by its Taylor
// series: the terms fall below 1e-19 by the fourteenth, the partial sums stay
// below 2 in size, so the sum is good to a few units of the last place.
constexpr double cos_first_quadrant(int m) noexcept {
    const double x = m * 0.04908738521234047;  // 3.14159265358979 / 64, as build_matrix_table
    const double x2 = x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term *= -x2 / static_cast<double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// cos(m pi / 64) for any m >= 0, by the symmetries of the cosine.
constexpr double cos_m(int m) noexcept {
    m &= 127;                                                              // period 2 pi
    if (m > 64) m = 128 - m;                                               // cos(2 pi - x) = cos(x)
    return m <= 32 ? cos_first_quadrant(m) : -cos_first_quadrant(64 - m);  // cos(pi - x) = -cos(x)
}

}  // namespace matrix_lanes_detail

constexpr std::int16_t matrix_coefficient(int r, int k) noexcept {
    const double v = matrix_lanes_detail::cos_m((2 * k + 1) * (31 - r)) * -16384.0;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5));
}

static_assert(matrix_coefficient(31, 0) == -16384 && matrix_coefficient(31, 15) == -16384);  // b = 0
static_assert(matrix_coefficient(0, 0) == -804 && matrix_coefficient(0, 15) == 16364);       // b = 31
static_assert(matrix_coefficient(1, 7) == 16305 && matrix_coefficient(1, 8) == -16305);      // b = 30
static_assert(matrix_coefficient(15, 0) == -11585 && matrix_coefficient(15, 1) == 11585);    // b = 16
static_assert(matrix_coefficient(30, 15) == -804 && matrix_coefficient(3, 3) == 16069);

// The state's matrix_table16 as Init builds it, entry [row][k] at 16 row + k:
// the table the scalar and MMX matrixing read.
constexpr std::array<std::int16_t, 512> make_builtin_matrix_table16() noexcept {
    std::array<std::int16_t, 512> t{};
    for (int r = 0; r < 32; ++r) {
        for (int k = 0; k < 16; ++k) t[static_cast<std::size_t>(16 * r + k)] = matrix_coefficient(r, k);
    }
    return t;
}

alignas(64) inline constexpr std::array<std::int16_t, 512> builtin_matrix_table16 = make_builtin_matrix_table16();

// The AVX2 kernel adds _mm256_madd_epi16 of input pairs (v[2p], v[2p + 1])
// with a vector of coefficient pairs (T[row][2p], T[row][2p + 1]), one row per
// 32-bit lane.  The inputs come four pairs to a 128-bit half, rotated: in step
// q lane i takes pair p = matrix_lane_pair(i, q) of the group of four that q
// (mod 8) belongs to, so that step q = 0 of a group is the inputs as they are
// and the four steps give every lane every pair once.  Rows come in four
// kinds, by r mod 4: r = 4j (kind 0) and r = 4j + 2 (kind 2) take the sixteen
// differences, r = 4j + 1 (kind 1) and r = 4j + 3 (kind 3) the eight four-term
// combinations.
constexpr int matrix_lane_pair(int i, int q) noexcept { return 4 * (q >> 2) + (((i & 3) + (q & 3)) & 3); }

// The two-channel kernel holds four rows of channel 0 in the low and the same
// four rows of channel 1 in the high 128-bit half of an accumulator, so its
// coefficient vectors carry four rows, twice: lane s (s = 0..3) of either half
// the row of j = 4 h + s of accumulator h (h = 0, 1), the pairs rotated as
// above.  Vectors 4 q + a (q = 0..7) hold in step q of the differences the
// accumulators a = 0 (kind 0, h = 0), 1 (kind 0, h = 1), 2 (kind 2, h = 0),
// 3 (kind 2, h = 1); vectors 32 + 4 q + a (q = 0..3) in step q of the
// combinations the same for kinds 1 and 3.
inline constexpr int kMatrixPairLaneVectors = 48;

constexpr std::array<std::int16_t, 16 * kMatrixPairLaneVectors> make_matrix_pair_lanes() noexcept {
    std::array<std::int16_t, 16 * kMatrixPairLaneVectors> t{};
    const auto fill = [&t](int vector, int kind, int h, int q) {
        for (int i = 0; i < 8; ++i) {
            const int r = 4 * (4 * h + (i & 3)) + kind;
            const int pair = matrix_lane_pair(i, q);
            for (int e = 0; e < 2; ++e) {
                t[static_cast<std::size_t>(16 * vector + 2 * i + e)] = matrix_coefficient(r, 2 * pair + e);
            }
        }
    };
    for (int q = 0; q < 8; ++q) {
        for (int a = 0; a < 4; ++a) fill(4 * q + a, 2 * (a >> 1), a & 1, q);
    }
    for (int q = 0; q < 4; ++q) {
        for (int a = 0; a < 4; ++a) fill(32 + 4 * q + a, 1 + 2 * (a >> 1), a & 1, q);
    }
    return t;
}

alignas(32) inline constexpr std::array<std::int16_t, 16 * kMatrixPairLaneVectors> matrix_pair_lanes =
    make_matrix_pair_lanes();

// vector 1, lanes 1 and 5: row 4 * 5 = 20 against pair 1; vector 47, lane 3: row 31
static_assert(matrix_pair_lanes[16 + 2] == matrix_coefficient(20, 2) &&
              matrix_pair_lanes[16 + 10] == matrix_coefficient(20, 2));
static_assert(matrix_pair_lanes[16 * 47 + 6] == -16384 && matrix_pair_lanes[16 * 47 + 15] == -16384);
static_assert(matrix_pair_lanes[16 * 6 + 6] == matrix_coefficient(14, 0));  // step 1, kind 2, lane 3: row 14, pair 0

}  // namespace kavomad2::synth
