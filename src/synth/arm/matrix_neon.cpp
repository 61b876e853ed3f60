// Matrixing, NEON: the scalar kernel's symmetric decomposition
// (synth/matrix.cpp) as sums of outer products.  The mirrored subbands come
// from reversing the upper half of the set; the differences use the
// saturating 16-bit subtract (sat16 of the exact difference), the four-term
// combinations the wrapping 16-bit add and subtract (wrap16).  Each combined
// input, taken by lane, is multiplied into a column of the transposed table
// and added to the 32-bit sums of every row of its kind at once (multiply-
// accumulate long by lane: exact products, sums wrapping modulo 2^32 as the
// scalar's).  The rounded rows (S + 32768) >> 16 are the high halves of
// S + 32768 (add and narrow to the high half), and zips and extractions put
// them in output order.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_NEON)

#include <arm_neon.h>

#include <cstddef>
#include <utility>

#include "synth/arm/kernels_neon.hpp"
#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"

namespace kavomad2::synth::arm {
namespace {

// The table by input, as the scalar kernel holds it: for each kind of row,
// entry [k][i] is T[row i of the kind][k]: the sixteen rows r = 2 i (the
// differences), the eight rows r = 4 i + 1 and the eight rows r = 4 i + 3.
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

alignas(64) constexpr transposed_table by_input = make_transposed_table();

// Eight 16-bit lanes in reverse order.
inline int16x8_t reverse8(int16x8_t v) noexcept {
    const int16x8_t r = vrev64q_s16(v);
    return vextq_s16(r, r, 4);
}

// Lane L (0..3) of v's low or high half, by the input index K = 0..7.
template <int K>
inline int32x4_t mlal_by(int32x4_t acc, int16x4_t column, int16x8_t v) noexcept {
    if constexpr (K < 4) {
        return vmlal_lane_s16(acc, column, vget_low_s16(v), K);
    } else {
        return vmlal_lane_s16(acc, column, vget_high_s16(v), K - 4);
    }
}

// (S + 32768) >> 16 of eight wrapped sums, as 16 bits (always in range).
inline int16x8_t rounded(int32x4_t lo, int32x4_t hi) noexcept {
    const int32x4_t round = vdupq_n_s32(32768);
    return vcombine_s16(vaddhn_s32(lo, round), vaddhn_s32(hi, round));
}

// One set; subbands at or above the matrix width n count as 0.
[[gnu::always_inline]] inline void matrix_one(const std::int16_t* samples, std::int16_t* dest,
                                              std::int16_t n) noexcept {
    const int16x8_t x0 = vld1q_s16(samples);
    const int16x8_t x1 = vld1q_s16(samples + 8);
    int16x8_t x2 = vdupq_n_s16(0);
    int16x8_t x3 = vdupq_n_s16(0);
    if (n == 32) {
        x2 = vld1q_s16(samples + 16);
        x3 = vld1q_s16(samples + 24);
    } else if (n > 16) {
        static constexpr std::int16_t index[16] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        const int16x8_t limit = vdupq_n_s16(n);
        x2 = vandq_s16(vld1q_s16(samples + 16), vreinterpretq_s16_u16(vcltq_s16(vld1q_s16(index), limit)));
        x3 = vandq_s16(vld1q_s16(samples + 24), vreinterpretq_s16_u16(vcltq_s16(vld1q_s16(index + 8), limit)));
    }
    const int16x8_t m3 = reverse8(x3);        // x[31 - k], k = 0..7
    const int16x8_t m2 = reverse8(x2);        // x[31 - k], k = 8..15
    const int16x8_t d0 = vqsubq_s16(x0, m3);  // sat16(x[k] - x[31 - k])
    const int16x8_t d1 = vqsubq_s16(x1, m2);
    const int16x8_t outer = vaddq_s16(x0, m3);            // x[k] + x[31 - k], wrapped
    const int16x8_t inner = reverse8(vaddq_s16(x1, m2));  // x[15 - k] + x[16 + k], k = 0..7
    const int16x8_t c1 = vsubq_s16(outer, inner);
    const int16x8_t c3 = vaddq_s16(outer, inner);

    // sd[i], i = 0..15, four vectors of four; s1[i] and s3[i], i = 0..7, two each
    int32x4_t sd[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
    int32x4_t s1[2] = {vdupq_n_s32(0), vdupq_n_s32(0)};
    int32x4_t s3[2] = {vdupq_n_s32(0), vdupq_n_s32(0)};
    [&]<int... K>(std::integer_sequence<int, K...>) {
        const auto step = [&]<int k>() {
            const int16x8_t dlo = vld1q_s16(by_input.differences[k]);
            const int16x8_t dhi = vld1q_s16(by_input.differences[k] + 8);
            const int16x8_t dl = vld1q_s16(by_input.differences[k + 8]);
            const int16x8_t dh = vld1q_s16(by_input.differences[k + 8] + 8);
            sd[0] = mlal_by<k>(sd[0], vget_low_s16(dlo), d0);
            sd[1] = mlal_by<k>(sd[1], vget_high_s16(dlo), d0);
            sd[2] = mlal_by<k>(sd[2], vget_low_s16(dhi), d0);
            sd[3] = mlal_by<k>(sd[3], vget_high_s16(dhi), d0);
            sd[0] = mlal_by<k>(sd[0], vget_low_s16(dl), d1);
            sd[1] = mlal_by<k>(sd[1], vget_high_s16(dl), d1);
            sd[2] = mlal_by<k>(sd[2], vget_low_s16(dh), d1);
            sd[3] = mlal_by<k>(sd[3], vget_high_s16(dh), d1);
            const int16x8_t t1 = vld1q_s16(by_input.kind1[k]);
            const int16x8_t t3 = vld1q_s16(by_input.kind3[k]);
            s1[0] = mlal_by<k>(s1[0], vget_low_s16(t1), c1);
            s1[1] = mlal_by<k>(s1[1], vget_high_s16(t1), c1);
            s3[0] = mlal_by<k>(s3[0], vget_low_s16(t3), c3);
            s3[1] = mlal_by<k>(s3[1], vget_high_s16(t3), c3);
        };
        (step.template operator()<K>(), ...);
    }
    (std::make_integer_sequence<int, 8>{});

    // R[0..31]: the even rows R[2 i] = sd[i], the odd ones R[2 i + 1] the
    // kind-1 and kind-3 rows in turn (R[4 i + 1] = s1[i], R[4 i + 3] = s3[i])
    const int16x8_t even_lo = rounded(sd[0], sd[1]);  // R[0], R[2] .. R[14]
    const int16x8_t even_hi = rounded(sd[2], sd[3]);  // R[16] .. R[30]
    const int16x8x2_t odd = vzipq_s16(rounded(s1[0], s1[1]), rounded(s3[0], s3[1]));
    const int16x8x2_t lo = vzipq_s16(even_lo, odd.val[0]);  // R[0..7], R[8..15]
    const int16x8x2_t hi = vzipq_s16(even_hi, odd.val[1]);  // R[16..23], R[24..31]

    const int16x8_t zero = vdupq_n_s16(0);
    // dest[15 - r] = sat16(-R[r]), r = 0..15
    vst1q_s16(dest, vqnegq_s16(reverse8(lo.val[1])));
    vst1q_s16(dest + 8, vqnegq_s16(reverse8(lo.val[0])));
    // dest[16..48] = (0, R[0..31])
    vst1q_s16(dest + 16, vextq_s16(zero, lo.val[0], 7));
    vst1q_s16(dest + 24, vextq_s16(lo.val[0], lo.val[1], 7));
    vst1q_s16(dest + 32, vextq_s16(lo.val[1], hi.val[0], 7));
    vst1q_s16(dest + 40, vextq_s16(hi.val[0], hi.val[1], 7));
    // dest[48..63] = (R[31], R[30] .. R[16])
    vst1q_s16(dest + 48, reverse8(hi.val[1]));
    vst1q_s16(dest + 56, reverse8(hi.val[0]));
}

}  // namespace

void matrix_set_pair_neon(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                          std::int16_t* dest1, std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    matrix_one(samples0, dest0, n);
    matrix_one(samples1, dest1, n);
}

}  // namespace kavomad2::synth::arm

#endif
