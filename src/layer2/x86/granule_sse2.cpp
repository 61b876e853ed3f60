// The granule kernel (layer2/granule.hpp), SSE2: one half of eight lanes per
// register.  SSE2 has no per-lane shift: each product is shifted by 14 and by
// 21 and the lane's shift picks one.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <emmintrin.h>

#include "layer2/granule.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

// Turns one granule's codes into 16-bit subband samples for three sets, using constants and output
// positions prepared in the plan. Each block is taken as two halves of eight lanes: load, degroup
// if the block is flagged, requantize per set, and store at the half's own destination. The runs
// listed in the plan are zeroed at the end. Codes and constants go through aligned loads and need
// 16-byte boundaries; the output does not.
KAVOMAD2_SSE2 inline __m128i load(const void* p) noexcept { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// Both shifts are computed and a mask picks one per lane: 21 where shift is above 14, else 14. A
// plan shift must therefore be one of these two values to be honoured.
KAVOMAD2_SSE2 inline __m128i shift_by(__m128i product, __m128i shift) noexcept {
    const __m128i wide = _mm_cmpgt_epi32(shift, _mm_set1_epi32(14));
    return _mm_or_si128(_mm_andnot_si128(wide, _mm_srai_epi32(product, 14)),
                        _mm_and_si128(wide, _mm_srai_epi32(product, 21)));
}

// Eight codes to eight samples in natural subband order.
KAVOMAD2_SSE2 inline __m128i requant(__m128i c, __m128i mult, __m128i dm1, __m128i f0, __m128i f1, __m128i n0,
                                     __m128i n1) noexcept {
    const __m128i u = _mm_mullo_epi16(c, mult);
    // The average adds in 17 bits, so a large unsigned u cannot overflow; subtracting 16384 then
    // moves the result to a signed range around zero. With u = 30000 and dm1 = 4, v = 15002 -
    // 16384 = -1382.
    const __m128i v = _mm_sub_epi16(_mm_avg_epu16(u, dm1), _mm_set1_epi16(16384));
    const __m128i r0 = shift_by(_mm_madd_epi16(_mm_unpacklo_epi16(v, v), f0), n0);  // lanes 0..3
    const __m128i r1 = shift_by(_mm_madd_epi16(_mm_unpackhi_epi16(v, v), f1), n1);  // lanes 4..7
    // Masking and shifting put lanes 0..3 in positions 0, 2, 4, 6 and lanes 4..7 in 1, 3, 5, 7.
    // The upper halves are dropped, not saturated.
    return _mm_or_si128(_mm_and_si128(r0, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(r1, 16));
}

}  // namespace

KAVOMAD2_SSE2 void requantize_granule_sse2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                                           sample_sets& subband_samples) noexcept {
    const int p = part < 0 ? 0 : part > 2 ? 2 : part;
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const granule_block& B = plan.blocks[b];
        for (int h = 0; h < 2; ++h) {
            const int L = 8 * h;
            __m128i c0 = load(&codes[0][16 * b + L]);
            __m128i c1 = load(&codes[1][16 * b + L]);
            __m128i c2 = load(&codes[2][16 * b + L]);
            // The flag covers the whole block, so ungrouped lanes may pass through here too. Zero
            // constants make q, t and s2 0 for them, and their codes come out unchanged.
            if (B.grouped != 0) {
                const __m128i n = load(B.n + L);
                const __m128i q = _mm_mulhi_epi16(c0, load(B.recip_n2 + L));
                const __m128i s2 = _mm_sub_epi16(q, _mm_andnot_si128(_mm_cmpgt_epi16(n, q), n));
                // r is taken from the original code, so c0 may be replaced only after this step.
                const __m128i r = _mm_sub_epi16(c0, _mm_mullo_epi16(q, load(B.n2 + L)));
                const __m128i t = _mm_mulhi_epi16(r, load(B.recip_n + L));
                c0 = _mm_sub_epi16(r, _mm_mullo_epi16(t, n));
                // The merge relies on c1 and c2 holding 0 in grouped lanes.
                c1 = _mm_or_si128(c1, t);
                c2 = _mm_or_si128(c2, s2);
            }
            const __m128i mult = load(B.mult + L);
            const __m128i dm1 = load(B.d_minus1 + L);
            // pairs 4h .. 4h + 3 (lanes 0..3 of this half) and 8 + 4h .. (lanes 4..7)
            const __m128i f0 = load(B.factor[p] + L);
            // Lanes 4..7 have their factor pairs 16 elements after those of lanes 0..3, because
            // the plan stores the lanes in the order a 256-bit unpack produces.
            const __m128i f1 = load(B.factor[p] + 16 + L);
            const __m128i n0 = load(B.shift[p] + 4 * h);
            const __m128i n1 = load(B.shift[p] + 8 + 4 * h);
            std::int16_t* o = subband_samples + B.dest[h];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), requant(c0, mult, dm1, f0, f1, n0, n1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 64), requant(c1, mult, dm1, f0, f1, n0, n1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 128), requant(c2, mult, dm1, f0, f1, n0, n1));
        }
    }
    const __m128i zero = _mm_setzero_si128();
    // Each entry clears eight samples in all three sets, so eight entries are enough for a whole
    // set of 64.
    const int zeros = plan.zero_count < 0 ? 0 : plan.zero_count > 8 ? 8 : plan.zero_count;
    for (int z = 0; z < zeros; ++z) {
        std::int16_t* o = subband_samples + plan.zero_dest[z];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 64), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 128), zero);
    }
}

}  // namespace kavomad2::layer2::x86

#endif
