// Windowing, AVX2: as the SSE2 kernel, two groups of eight output samples at a
// time.  The runs of sixteen ring values (a multiple of sixteen from the ring
// start, so never across its end) are interleaved per 128-bit lane, and the
// lanes meet the coefficient pairs of group g (lane 0) and g + 1 (lane 1).
// Compiled for AVX2 per function; called only when the processor has it.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include "synth/x86/avx2_access.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

// Output samples 16 h .. 16 h + 15.
KAVOMAD2_AVX2 inline __m256i window_pair(const std::int16_t* window_table, const std::int16_t* ring,
                                         std::int32_t position, int h) noexcept {
    const std::int16_t* w0 = window_table + 256 * h;  // group 2 h
    const std::int16_t* w1 = w0 + 128;                // group 2 h + 1
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    for (int s = 0; s < 8; ++s) {
        const __m256i a = load16(ring + ((position + 16 * h + 128 * s) & 1023));
        const __m256i b = load16(ring + ((position + 16 * h + 96 + 128 * s) & 1023));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), load8x2(w0 + 16 * s, w1 + 16 * s)));
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b),
                                                    load8x2(w0 + 16 * s + 8, w1 + 16 * s + 8)));
    }
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
}

// Output samples 16 h .. 16 h + 15 of two rings with one load of each coefficient pair.
KAVOMAD2_AVX2 inline void window_pair_2(const std::int16_t* window_table, const std::int16_t* ring0,
                                        const std::int16_t* ring1, std::int32_t position, int h, __m256i& out0,
                                        __m256i& out1) noexcept {
    const std::int16_t* w0 = window_table + 256 * h;
    const std::int16_t* w1 = w0 + 128;
    __m256i lo0 = _mm256_setzero_si256(), hi0 = _mm256_setzero_si256();
    __m256i lo1 = _mm256_setzero_si256(), hi1 = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int s = 0; s < 8; ++s) {
        const std::int32_t pa = (position + 16 * h + 128 * s) & 1023;
        const std::int32_t pb = (position + 16 * h + 96 + 128 * s) & 1023;
        const __m256i c0 = load8x2(w0 + 16 * s, w1 + 16 * s);
        const __m256i c1 = load8x2(w0 + 16 * s + 8, w1 + 16 * s + 8);
        const __m256i a0 = load16(ring0 + pa), b0 = load16(ring0 + pb);
        const __m256i a1 = load16(ring1 + pa), b1 = load16(ring1 + pb);
        lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), c0));
        hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), c1));
        lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), c0));
        hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), c1));
    }
    out0 = _mm256_packs_epi32(_mm256_srai_epi32(lo0, 11), _mm256_srai_epi32(hi0, 11));
    out1 = _mm256_packs_epi32(_mm256_srai_epi32(lo1, 11), _mm256_srai_epi32(hi1, 11));
}

}  // namespace

KAVOMAD2_AVX2 void window_set_pair_avx2(const std::int16_t* window_table, const std::int16_t* ring0,
                                        const std::int16_t* ring1, std::int16_t* out, std::int32_t position,
                                        std::int16_t* stage) noexcept {
    for (int h = 0; h < 2; ++h) {
        __m256i left, right;
        window_pair_2(window_table, ring0, ring1, position, h, left, right);
        store16(stage + 16 * h, left);
        const __m256i u = _mm256_unpacklo_epi16(left, right);
        const __m256i v = _mm256_unpackhi_epi16(left, right);
        store16(out + 32 * h, _mm256_permute2x128_si256(u, v, 0x20));
        store16(out + 32 * h + 16, _mm256_permute2x128_si256(u, v, 0x31));
    }
}

KAVOMAD2_AVX2 void window_set_avx2(const std::int16_t* window_table, const std::int16_t* ring, std::int16_t* dest,
                                   std::int32_t position) noexcept {
    store16(dest, window_pair(window_table, ring, position, 0));
    store16(dest + 16, window_pair(window_table, ring, position, 1));
}

KAVOMAD2_AVX2 void window_set_interleaved_avx2(const std::int16_t* window_table, const std::int16_t* ring,
                                               std::int16_t* out, std::int32_t position,
                                               const std::int16_t* stage) noexcept {
    for (int h = 0; h < 2; ++h) {
        const __m256i right = window_pair(window_table, ring, position, h);
        const __m256i left = load16(stage + 16 * h);
        // per lane (L, R) pairs of samples 0..3 / 4..7 of each group; 0x20 and 0x31 put them in order
        const __m256i u = _mm256_unpacklo_epi16(left, right);
        const __m256i v = _mm256_unpackhi_epi16(left, right);
        store16(out + 32 * h, _mm256_permute2x128_si256(u, v, 0x20));
        store16(out + 32 * h + 16, _mm256_permute2x128_si256(u, v, 0x31));
    }
}

}  // namespace kavomad2::synth::x86

#endif
