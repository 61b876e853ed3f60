// Matrixing, MMX: the scalar kernel's symmetric decomposition (synth/matrix.cpp)
// with pmaddwd on four 16-bit lanes.
//
// The set is held as eight quarters x[4j .. 4j + 3]; those at or above the
// matrix width (a multiple of 4) are zero and never loaded, and at width 16
// the combinations are formed without their zero partners.  The mirrored
// subbands x[31 - k] are reversed quarters.  The odd-b differences use the
// saturating subtract (psubsw is sat16 of the exact difference), the
// four-term combinations the wrapping add and subtract (wrap16).  Each of the
// eight passes handles rows r .. r + 3 (two with odd b, then one with
// b = 2 mod 4 and one with b = 0 mod 4 interleaved): pmaddwd leaves two
// partial sums per row, an unpack-add pairs them into the row sums (32-bit
// adds wrap, as the scalar sums do), and the rounded shift by 16 brings them
// into -32768..32767, so packssdw packs them exactly.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include "common/x86/mmx.hpp"
#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/x86/kernels_mmx.hpp"

namespace kavomad2::synth::x86 {
namespace {

using kavomad2::x86::mmx::load;
using kavomad2::x86::mmx::reverse4;
using kavomad2::x86::mmx::store;

// (a0 + a1, b0 + b1) of two pairs of 32-bit partial sums.
inline __m64 pair_sums(__m64 a, __m64 b) noexcept {
    return _mm_add_pi32(_mm_unpacklo_pi32(a, b), _mm_unpackhi_pi32(a, b));
}

}  // namespace

void matrix_set_mmx(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) noexcept {
    const std::int16_t* table16 = builtin_matrix_table16.data();
    const int n = matrix_width(sblimit);  // 16, 20, .., 32
    __m64 x[8];
    for (int j = 0; j < 8; ++j) x[j] = 4 * j < n ? load(samples + 4 * j) : _mm_setzero_si64();

    __m64 d[4];   // sat16(x[k] - x[31 - k]), k = 4j .. 4j + 3
    __m64 ym[2];  // wrap16(x[k] + x[31 - k] - x[15 - k] - x[16 + k]), k = 4j .. 4j + 3
    __m64 yp[2];  // wrap16(x[k] + x[31 - k] + x[15 - k] + x[16 + k])
    if (n == 16) {
        // every partner from subband 16 up is zero: the combinations are formed without them
        for (int j = 0; j < 4; ++j) d[j] = x[j];
        for (int j = 0; j < 2; ++j) {
            const __m64 inner = reverse4(x[3 - j]);
            ym[j] = _mm_sub_pi16(x[j], inner);
            yp[j] = _mm_add_pi16(x[j], inner);
        }
    } else {
        for (int j = 0; j < 4; ++j) d[j] = _mm_subs_pi16(x[j], reverse4(x[7 - j]));
        for (int j = 0; j < 2; ++j) {
            const __m64 outer = _mm_add_pi16(x[j], reverse4(x[7 - j]));
            const __m64 inner = _mm_add_pi16(reverse4(x[3 - j]), x[4 + j]);
            ym[j] = _mm_sub_pi16(outer, inner);
            yp[j] = _mm_add_pi16(outer, inner);
        }
    }

    const __m64 round = _mm_set1_pi32(32768);
    __m64 R[8];  // R[4q .. 4q + 3]
    for (int q = 0; q < 8; ++q) {
        const std::int16_t* T = table16 + 64 * q;  // rows 4q .. 4q + 3
        __m64 s0 = _mm_madd_pi16(d[0], load(T));
        __m64 s2 = _mm_madd_pi16(d[0], load(T + 32));
        for (int j = 1; j < 4; ++j) {
            s0 = _mm_add_pi32(s0, _mm_madd_pi16(d[j], load(T + 4 * j)));
            s2 = _mm_add_pi32(s2, _mm_madd_pi16(d[j], load(T + 32 + 4 * j)));
        }
        const __m64 s1 = _mm_add_pi32(_mm_madd_pi16(ym[0], load(T + 16)), _mm_madd_pi16(ym[1], load(T + 20)));
        const __m64 s3 = _mm_add_pi32(_mm_madd_pi16(yp[0], load(T + 48)), _mm_madd_pi16(yp[1], load(T + 52)));
        const __m64 lo = _mm_srai_pi32(_mm_add_pi32(pair_sums(s0, s1), round), 16);
        const __m64 hi = _mm_srai_pi32(_mm_add_pi32(pair_sums(s2, s3), round), 16);
        R[q] = _mm_packs_pi32(lo, hi);
    }

    const __m64 zero = _mm_setzero_si64();
    for (int q = 0; q < 4; ++q) store(dest + 12 - 4 * q, reverse4(_mm_subs_pi16(zero, R[q])));  // dest[15 - r]
    for (int q = 0; q < 8; ++q) store(dest + 17 + 4 * q, R[q]);                                 // dest[17 + r]
    for (int q = 4; q < 8; ++q) store(dest + 76 - 4 * q, reverse4(R[q]));  // dest[79 - r]; dest[48] = R[31] twice
    dest[16] = 0;
    _mm_empty();
}

void matrix_set_pair_mmx(const std::int16_t* samples0, const std::int16_t* samples1, std::int16_t* dest0,
                         std::int16_t* dest1, std::int32_t sblimit) noexcept {
    matrix_set_mmx(samples0, dest0, sblimit);
    matrix_set_mmx(samples1, dest1, sblimit);
}

}  // namespace kavomad2::synth::x86

#endif
