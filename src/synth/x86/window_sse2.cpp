// Windowing, SSE2.  For a group of eight output samples p and a tap pair s,
// the eight ring values of the first run (position p + 128 s) and of the second
// (p + 96 + 128 s) are interleaved into (first, second) pairs, which meet the
// pairs of the window table in _mm_madd_epi16: each 32-bit lane collects one output
// sample.  Every run starts at a multiple of eight, so masking the start with
// 1023 is all the ring addressing needs.  The lanes wrap as the scalar sum
// does; _mm_packs_epi32 is the final sat16.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <emmintrin.h>

#include "synth/window_lanes.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

KAVOMAD2_SSE2 inline __m128i load8(const std::int16_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KAVOMAD2_SSE2 inline void store8(std::int16_t* p, __m128i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Output samples 8 g .. 8 g + 7.
KAVOMAD2_SSE2 inline __m128i window_group(const std::int16_t* window_table, const std::int16_t* ring,
                                          std::int32_t position, int g) noexcept {
    const std::int16_t* w = window_table + 128 * g;
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    for (int s = 0; s < 8; ++s) {
        const __m128i a = load8(ring + ((position + 8 * g + 128 * s) & 1023));
        const __m128i b = load8(ring + ((position + 8 * g + 96 + 128 * s) & 1023));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), load8(w + 16 * s)));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), load8(w + 16 * s + 8)));
    }
    return _mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11));
}

// Output samples 8 g .. 8 g + 7 of two rings with one load of each coefficient pair.
KAVOMAD2_SSE2 inline void window_group_pair(const std::int16_t* window_table, const std::int16_t* ring0,
                                            const std::int16_t* ring1, std::int32_t position, int g, __m128i& out0,
                                            __m128i& out1) noexcept {
    const std::int16_t* w = window_table + 128 * g;
    __m128i lo0 = _mm_setzero_si128(), hi0 = _mm_setzero_si128();
    __m128i lo1 = _mm_setzero_si128(), hi1 = _mm_setzero_si128();
    for (int s = 0; s < 8; ++s) {
        const std::int32_t pa = (position + 8 * g + 128 * s) & 1023;
        const std::int32_t pb = (position + 8 * g + 96 + 128 * s) & 1023;
        const __m128i c0 = load8(w + 16 * s);
        const __m128i c1 = load8(w + 16 * s + 8);
        const __m128i a0 = load8(ring0 + pa), b0 = load8(ring0 + pb);
        const __m128i a1 = load8(ring1 + pa), b1 = load8(ring1 + pb);
        lo0 = _mm_add_epi32(lo0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), c0));
        hi0 = _mm_add_epi32(hi0, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), c1));
        lo1 = _mm_add_epi32(lo1, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), c0));
        hi1 = _mm_add_epi32(hi1, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), c1));
    }
    out0 = _mm_packs_epi32(_mm_srai_epi32(lo0, 11), _mm_srai_epi32(hi0, 11));
    out1 = _mm_packs_epi32(_mm_srai_epi32(lo1, 11), _mm_srai_epi32(hi1, 11));
}

}  // namespace

KAVOMAD2_SSE2 void window_set_pair_sse2(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                                        std::int32_t position, std::int16_t* stage) noexcept {
    for (int g = 0; g < 4; ++g) {
        __m128i left, right;
        window_group_pair(builtin_window_table.data(), ring0, ring1, position, g, left, right);
        store8(stage + 8 * g, left);
        store8(out + 16 * g, _mm_unpacklo_epi16(left, right));
        store8(out + 16 * g + 8, _mm_unpackhi_epi16(left, right));
    }
}

KAVOMAD2_SSE2 void window_set_sse2(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept {
    for (int g = 0; g < 4; ++g) store8(dest + 8 * g, window_group(builtin_window_table.data(), ring, position, g));
}

}  // namespace kavomad2::synth::x86

#endif
