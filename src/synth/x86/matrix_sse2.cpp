// Matrixing, SSE2: the scalar kernel's symmetric decomposition (synth/matrix.cpp)
// with packed 16-bit multiply-add.
//
// The mirrored subband x[31 - k] comes from reversing the upper half of the
// set; the odd-b differences use the saturating 16-bit subtract (that is
// sat16 of the exact difference), the four-term combinations the wrapping
// 16-bit add and subtract (wrap16).  Each pass handles four rows r .. r + 3 (two
// with odd b, one of each even kind): _mm_madd_epi16 leaves four partial sums
// per row, a transpose-add turns them into the four sums S[r .. r + 3] (all
// 32-bit adds wrap, as the scalar sums do), and the rounded shift by 16 brings
// them into -32768..32767, so _mm_packs_epi32 packs them exactly.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <emmintrin.h>

#include "synth/kernels.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

inline __m128i load8(const std::int16_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(std::int16_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight 16-bit lanes in reverse order.
inline __m128i reverse8(__m128i v) noexcept {
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

// (sum v0, sum v1, sum v2, sum v3) of four vectors of four 32-bit lanes.
inline __m128i transpose_add(__m128i v0, __m128i v1, __m128i v2, __m128i v3) noexcept {
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

}  // namespace

void matrix_set_sse2(const std::int16_t* samples, const std::int16_t* table16, std::int16_t* dest,
                     std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m128i x0 = load8(samples);
    const __m128i x1 = load8(samples + 8);
    __m128i x2 = _mm_setzero_si128();
    __m128i x3 = _mm_setzero_si128();
    if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m128i limit = _mm_set1_epi16(n);
        x2 = _mm_and_si128(load8(samples + 16), _mm_cmplt_epi16(_mm_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23), limit));
        x3 = _mm_and_si128(load8(samples + 24), _mm_cmplt_epi16(_mm_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31), limit));
    }
    const __m128i m3 = reverse8(x3);  // x[31 - k], k = 0..7
    const __m128i m2 = reverse8(x2);  // x[31 - k], k = 8..15
    const __m128i d0 = _mm_subs_epi16(x0, m3);  // sat16(x[k] - x[31 - k])
    const __m128i d1 = _mm_subs_epi16(x1, m2);
    const __m128i e0 = _mm_add_epi16(x0, m3);   // x[k] + x[31 - k], wrapped
    const __m128i e1r = reverse8(_mm_add_epi16(x1, m2));  // x[15 - k] + x[16 + k], k = 0..7
    const __m128i ym = _mm_sub_epi16(e0, e1r);  // rows with b = 2 (mod 4)
    const __m128i yp = _mm_add_epi16(e0, e1r);  // rows with b = 0 (mod 4)

    const __m128i round = _mm_set1_epi32(32768);
    __m128i R[4];
    for (int q = 0; q < 4; ++q) {
        __m128i sums[2];
        for (int h = 0; h < 2; ++h) {
            const std::int16_t* T = table16 + 16 * (8 * q + 4 * h);
            const __m128i v0 = _mm_add_epi32(_mm_madd_epi16(d0, load8(T)), _mm_madd_epi16(d1, load8(T + 8)));
            const __m128i v1 = _mm_madd_epi16(ym, load8(T + 16));
            const __m128i v2 = _mm_add_epi32(_mm_madd_epi16(d0, load8(T + 32)), _mm_madd_epi16(d1, load8(T + 40)));
            const __m128i v3 = _mm_madd_epi16(yp, load8(T + 48));
            sums[h] = _mm_srai_epi32(_mm_add_epi32(transpose_add(v0, v1, v2, v3), round), 16);
        }
        R[q] = _mm_packs_epi32(sums[0], sums[1]);  // R[8q .. 8q + 7]
    }

    const __m128i zero = _mm_setzero_si128();
    store8(dest, reverse8(_mm_subs_epi16(zero, R[1])));      // dest[15 - r] = sat16(-R[r]), r = 8..15
    store8(dest + 8, reverse8(_mm_subs_epi16(zero, R[0])));  // r = 0..7
    store8(dest + 17, R[0]);                                 // dest[17 + r] = R[r]
    store8(dest + 25, R[1]);
    store8(dest + 33, R[2]);
    store8(dest + 41, R[3]);
    store8(dest + 48, reverse8(R[3]));  // dest[79 - r] = R[r], r = 24..31 (dest[48] = R[31] both ways)
    store8(dest + 56, reverse8(R[2]));  // r = 16..23
    dest[16] = 0;
}

}  // namespace kavomad2::synth::x86

#endif
