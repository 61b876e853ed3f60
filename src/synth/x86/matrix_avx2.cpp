// Matrixing, AVX2: the decomposition of synth/matrix.cpp on 256-bit vectors.
// The sixteen differences sat16(x[k] - x[31 - k]) fill one register, so a row
// with odd b is one _mm256_madd_epi16; the two four-term combinations share one
// register ([b = 2 (mod 4) | b = 0 (mod 4)]) against the coefficient rows r + 1
// and r + 3.  Eight rows per pass: their partial sums are folded and
// transposed into S[r .. r + 7], rounded, shifted and packed as in the SSE2
// kernel.  Compiled for AVX2 per function; called only when the processor has it.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include "synth/kernels.hpp"
#include "synth/x86/avx2_access.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

// Sixteen 16-bit lanes in reverse order.
KAVOMAD2_AVX2 inline __m256i reverse16(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                       14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, m), 0x4E);
}
KAVOMAD2_AVX2 inline __m128i reverse8(__m128i v) noexcept {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// Rows r .. r + 3 as two lanes: lane 0 (S[r] ac, S[r+1] ac, S[r] bd, S[r+1] bd),
// lane 1 the same for r + 2 and r + 3 (a..d the four partial sums of a row).
KAVOMAD2_AVX2 inline __m256i four_rows(const std::int16_t* T, __m256i d, __m256i y) noexcept {
    const __m256i p = _mm256_madd_epi16(d, load16(T));       // row r, eight partial sums
    const __m256i q = _mm256_madd_epi16(d, load16(T + 32));  // row r + 2
    const __m256i o = _mm256_madd_epi16(y, load8x2(T + 16, T + 48));  // [row r + 1 | row r + 3], four each
    const __m256i pq = _mm256_add_epi32(_mm256_permute2x128_si256(p, q, 0x20), _mm256_permute2x128_si256(p, q, 0x31));
    return _mm256_add_epi32(_mm256_unpacklo_epi32(pq, o), _mm256_unpackhi_epi32(pq, o));
}

// Rounded, shifted R[r .. r + 7] as 32-bit lanes in order.
KAVOMAD2_AVX2 inline __m256i eight_rows(const std::int16_t* T, __m256i d, __m256i y) noexcept {
    const __m256i a = four_rows(T, d, y);
    const __m256i b = four_rows(T + 64, d, y);
    // lane 0 (r, r+1, r+4, r+5), lane 1 (r+2, r+3, r+6, r+7)
    const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(32768)), 16);
    return _mm256_permute4x64_epi64(r, 0xD8);
}

}  // namespace

KAVOMAD2_AVX2 void matrix_set_avx2(const std::int16_t* samples, const std::int16_t* table16, std::int16_t* dest,
                                   std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m256i lo = load16(samples);
    __m256i hi = _mm256_setzero_si256();
    if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m256i index = _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        hi = _mm256_and_si256(load16(samples + 16), _mm256_cmpgt_epi16(_mm256_set1_epi16(n), index));
    }
    const __m256i mirror = reverse16(hi);           // x[31 - k], k = 0..15
    const __m256i d = _mm256_subs_epi16(lo, mirror);  // sat16(x[k] - x[31 - k])
    const __m256i e = _mm256_add_epi16(lo, mirror);   // x[k] + x[31 - k], wrapped
    const __m128i e0 = _mm256_castsi256_si128(e);
    const __m128i e1r = reverse8(_mm256_extracti128_si256(e, 1));  // x[15 - k] + x[16 + k]
    const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_sub_epi16(e0, e1r)),
                                              _mm_add_epi16(e0, e1r), 1);

    // R[0..15] and R[16..31]; packs of (r..r+7, r+8..r+15) interleaves lanes, 0xD8 restores the order
    const __m256i r_lo = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(eight_rows(table16, d, y), eight_rows(table16 + 128, d, y)), 0xD8);
    const __m256i r_hi = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(eight_rows(table16 + 256, d, y), eight_rows(table16 + 384, d, y)), 0xD8);

    // Four aligned 16-value stores, so that the windowing that reads the new
    // values right away meets whole stores: dest[0..15] = sat16(-R[15 - i]),
    // dest[16..31] = (0, R[0..14]), dest[32..47] = R[15..30] and
    // dest[48..63] = (R[31], R[30] .. R[16]).
    const __m256i up_lo = _mm256_alignr_epi8(r_lo, _mm256_permute2x128_si256(r_lo, r_lo, 0x08), 14);
    const __m256i up_hi = _mm256_alignr_epi8(r_hi, _mm256_permute2x128_si256(r_lo, r_hi, 0x21), 14);
    store16(dest, reverse16(_mm256_subs_epi16(_mm256_setzero_si256(), r_lo)));
    store16(dest + 16, up_lo);
    store16(dest + 32, up_hi);
    store16(dest + 48, reverse16(r_hi));
}

namespace {

KAVOMAD2_AVX2 inline __m256i bcast8(const std::int16_t* p) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Eight 16-bit lanes reversed within each 128-bit half.
KAVOMAD2_AVX2 inline __m256i reverse8x2(__m256i v) noexcept {
    const __m256i m = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                       14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_shuffle_epi8(v, m);
}
KAVOMAD2_AVX2 inline __m256i transpose_add(__m256i v0, __m256i v1, __m256i v2, __m256i v3) noexcept {
    const __m256i t0 = _mm256_add_epi32(_mm256_unpacklo_epi32(v0, v1), _mm256_unpackhi_epi32(v0, v1));
    const __m256i t1 = _mm256_add_epi32(_mm256_unpacklo_epi32(v2, v3), _mm256_unpackhi_epi32(v2, v3));
    return _mm256_add_epi32(_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1));
}
KAVOMAD2_AVX2 inline void store_halves(std::int16_t* d0, std::int16_t* d1, __m256i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(v, 1));
}

}  // namespace

// Two channels at once: the SSE2 kernel's arithmetic with channel 0 in the low
// and channel 1 in the high 128-bit half of every register (the coefficients
// broadcast to both), so that each shuffle of the row sums serves both channels.
KAVOMAD2_AVX2 void matrix_set_pair_avx2(const std::int16_t* samples0, const std::int16_t* samples1,
                                        const std::int16_t* table16, std::int16_t* dest0, std::int16_t* dest1,
                                        std::int32_t sblimit) noexcept {
    const auto n = static_cast<std::int16_t>(matrix_width(sblimit));
    const __m256i x0 = load8x2(samples0, samples1);
    const __m256i x1 = load8x2(samples0 + 8, samples1 + 8);
    __m256i x2 = _mm256_setzero_si256();
    __m256i x3 = _mm256_setzero_si256();
    if (n > 16) {
        // subbands at or above the matrix width count as 0
        const __m256i limit = _mm256_set1_epi16(n);
        const __m256i i2 = _mm256_setr_epi16(16, 17, 18, 19, 20, 21, 22, 23, 16, 17, 18, 19, 20, 21, 22, 23);
        const __m256i i3 = _mm256_setr_epi16(24, 25, 26, 27, 28, 29, 30, 31, 24, 25, 26, 27, 28, 29, 30, 31);
        x2 = _mm256_and_si256(load8x2(samples0 + 16, samples1 + 16), _mm256_cmpgt_epi16(limit, i2));
        x3 = _mm256_and_si256(load8x2(samples0 + 24, samples1 + 24), _mm256_cmpgt_epi16(limit, i3));
    }
    const __m256i m3 = reverse8x2(x3);
    const __m256i m2 = reverse8x2(x2);
    const __m256i d0 = _mm256_subs_epi16(x0, m3);
    const __m256i d1 = _mm256_subs_epi16(x1, m2);
    const __m256i e0 = _mm256_add_epi16(x0, m3);
    const __m256i e1r = reverse8x2(_mm256_add_epi16(x1, m2));
    const __m256i ym = _mm256_sub_epi16(e0, e1r);
    const __m256i yp = _mm256_add_epi16(e0, e1r);

    const __m256i round = _mm256_set1_epi32(32768);
    __m256i R[4];
    for (int q = 0; q < 4; ++q) {
        __m256i sums[2];
        for (int h = 0; h < 2; ++h) {
            const std::int16_t* T = table16 + 16 * (8 * q + 4 * h);
            const __m256i v0 = _mm256_add_epi32(_mm256_madd_epi16(d0, bcast8(T)), _mm256_madd_epi16(d1, bcast8(T + 8)));
            const __m256i v1 = _mm256_madd_epi16(ym, bcast8(T + 16));
            const __m256i v2 =
                _mm256_add_epi32(_mm256_madd_epi16(d0, bcast8(T + 32)), _mm256_madd_epi16(d1, bcast8(T + 40)));
            const __m256i v3 = _mm256_madd_epi16(yp, bcast8(T + 48));
            sums[h] = _mm256_srai_epi32(_mm256_add_epi32(transpose_add(v0, v1, v2, v3), round), 16);
        }
        R[q] = _mm256_packs_epi32(sums[0], sums[1]);  // R[8q .. 8q + 7] of each channel
    }

    // as the SSE2 kernel's stores, dest[16..47] as (0, R[0..30]) in aligned pieces
    const __m256i zero = _mm256_setzero_si256();
    store_halves(dest0, dest1, reverse8x2(_mm256_subs_epi16(zero, R[1])));
    store_halves(dest0 + 8, dest1 + 8, reverse8x2(_mm256_subs_epi16(zero, R[0])));
    store_halves(dest0 + 16, dest1 + 16, _mm256_alignr_epi8(R[0], zero, 14));
    store_halves(dest0 + 24, dest1 + 24, _mm256_alignr_epi8(R[1], R[0], 14));
    store_halves(dest0 + 32, dest1 + 32, _mm256_alignr_epi8(R[2], R[1], 14));
    store_halves(dest0 + 40, dest1 + 40, _mm256_alignr_epi8(R[3], R[2], 14));
    store_halves(dest0 + 48, dest1 + 48, reverse8x2(R[3]));
    store_halves(dest0 + 56, dest1 + 56, reverse8x2(R[2]));
}

}  // namespace kavomad2::synth::x86

#endif
