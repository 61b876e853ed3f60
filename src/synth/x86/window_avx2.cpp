// Windowing, AVX2: as the SSE2 kernel, two groups of eight output samples at a
// time.  The runs of sixteen ring values (a multiple of sixteen from the ring
// start, so never across its end) are interleaved per 128-bit lane, and the
// lanes meet the coefficient pairs of group g (lane 0) and g + 1 (lane 1),
// taken in whole 256-bit loads from window_lanes, the window table in this
// order (equal to the state's table, which is therefore not read).  Compiled
// for AVX2 per function; called only when the processor has it.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include "synth/window_lanes.hpp"
#include "synth/x86/avx2_access.hpp"
#include "synth/x86/kernels_x86.hpp"

namespace kavomad2::synth::x86 {
namespace {

// One tap pair of sixteen output samples (groups 2m, 2m + 1): the value
// pairs of runs a and b against the coefficient pairs c0 (per lane samples
// 0..3) and c1 (4..7), added to the sums lo and hi.
KAVOMAD2_AVX2 inline void add_tap(__m256i& lo, __m256i& hi, __m256i a, __m256i b, __m256i c0, __m256i c1) noexcept {
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), c0));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), c1));
}

// Saturated PCM of the sums, samples in order.
KAVOMAD2_AVX2 inline __m256i pcm(__m256i lo, __m256i hi) noexcept {
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
}

// The coefficient pairs of tap pair s for groups 2m (lane 0) and 2m + 1 (lane
// 1): c0 for samples 0..3 of each group, c1 for 4..7.
KAVOMAD2_AVX2 inline void coefficients(int m, int s, __m256i& c0, __m256i& c1) noexcept {
    const std::int16_t* w = window_lanes.data() + 256 * m + 32 * s;
    c0 = load16(w);
    c1 = load16(w + 16);
}

// Output samples 16 m .. 16 m + 15 of two windowings with one load of each
// coefficient pair: ring0 at position0 and ring1 at position1, except that the
// newest run of the second (tap pair 0, first value) comes from newest1.
KAVOMAD2_AVX2 inline void window_half_2(const std::int16_t* ring0, std::int32_t position0, const std::int16_t* ring1,
                                        std::int32_t position1, const std::int16_t* newest1, int m, __m256i& out0,
                                        __m256i& out1) noexcept {
    __m256i lo0 = _mm256_setzero_si256(), hi0 = _mm256_setzero_si256();
    __m256i lo1 = _mm256_setzero_si256(), hi1 = _mm256_setzero_si256();
    {
        __m256i c0, c1;
        coefficients(m, 0, c0, c1);
        add_tap(lo0, hi0, load16(ring0 + ((position0 + 16 * m) & 1023)),
                load16(ring0 + ((position0 + 16 * m + 96) & 1023)), c0, c1);
        add_tap(lo1, hi1, load16(newest1 + 16 * m), load16(ring1 + ((position1 + 16 * m + 96) & 1023)), c0, c1);
    }
#pragma GCC unroll 2
    for (int s = 1; s < 8; ++s) {
        __m256i c0, c1;
        coefficients(m, s, c0, c1);
        add_tap(lo0, hi0, load16(ring0 + ((position0 + 16 * m + 128 * s) & 1023)),
                load16(ring0 + ((position0 + 16 * m + 96 + 128 * s) & 1023)), c0, c1);
        add_tap(lo1, hi1, load16(ring1 + ((position1 + 16 * m + 128 * s) & 1023)),
                load16(ring1 + ((position1 + 16 * m + 96 + 128 * s) & 1023)), c0, c1);
    }
    out0 = pcm(lo0, hi0);
    out1 = pcm(lo1, hi1);
}

// (L, R) pairs of sixteen samples of each channel to out[0..31]: per lane the
// pairs of samples 0..3 / 4..7 of each group; 0x20 and 0x31 put them in order.
KAVOMAD2_AVX2 inline void store_interleaved(std::int16_t* out, __m256i left, __m256i right) noexcept {
    const __m256i u = _mm256_unpacklo_epi16(left, right);
    const __m256i v = _mm256_unpackhi_epi16(left, right);
    store16(out, _mm256_permute2x128_si256(u, v, 0x20));
    store16(out + 16, _mm256_permute2x128_si256(u, v, 0x31));
}

}  // namespace

KAVOMAD2_AVX2 void window_set_pair_avx2(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                                        std::int32_t position, std::int16_t* stage) noexcept {
    for (int m = 0; m < 2; ++m) {
        __m256i left, right;
        window_half_2(ring0, position, ring1, position, ring1 + position, m, left, right);
        store16(stage + 16 * m, left);
        store_interleaved(out + 32 * m, left, right);
    }
}

KAVOMAD2_AVX2 void window_set_two_avx2(std::int16_t* ring, const std::int16_t* later, std::int16_t* out,
                                       std::int32_t position) noexcept {
    // the first windowing still reads the old values at the second position
    // (its last run): they are replaced only after both
    const std::int32_t next = (position - 64) & 1023;
    for (int m = 0; m < 2; ++m) {
        __m256i first, second;
        window_half_2(ring, position, ring, next, later, m, first, second);
        store16(out + 16 * m, first);
        store16(out + 32 + 16 * m, second);
    }
    for (int i = 0; i < 64; i += 16) store16(ring + next + i, load16(later + i));
}

}  // namespace kavomad2::synth::x86

#endif
