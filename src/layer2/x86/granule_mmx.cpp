// The granule kernel (layer2/granule.hpp), MMX: four lanes per register, the
// lanes 0..3 and 4..7 of a half side by side, so that the interleaved low
// halves of their results are subbands 0..3 and 4..7.  MMX has no average and
// no per-lane shift: (u + d + 1) >> 1 is (u >> 1) + (d >> 1) + ((u | d) & 1),
// and each product is shifted by 14 and by 21 and the lane's shift picks one.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include "common/x86/mmx.hpp"
#include "layer2/granule.hpp"
#include "layer2/x86/kernels_mmx.hpp"

namespace kavomad2::layer2::x86 {
namespace {

using kavomad2::x86::mmx::load;
using kavomad2::x86::mmx::store;

// Turns one granule's codes into 16-bit subband samples for three sets, with the lane constants
// and output positions taken from the plan. Each half block is handled as two quads, which are
// degrouped if the block is flagged, requantized to 32-bit results and then interleaved into eight
// neighbouring samples per set. Runs listed in the plan are zeroed last, and the MMX state is
// cleared before returning.
inline __m64 shift_by(__m64 product, __m64 shift) noexcept {
    // The choice is by threshold: a shift of 14 or less gives the product shifted by 14, a larger
    // one the product shifted by 21. Plan shifts other than these two are not reproduced.
    const __m64 wide = _mm_cmpgt_pi32(shift, _mm_set1_pi32(14));
    return _mm_or_si64(_mm_andnot_si64(wide, _mm_srai_pi32(product, 14)),
                       _mm_and_si64(wide, _mm_srai_pi32(product, 21)));
}

inline __m64 level_value(__m64 c, __m64 mult, __m64 dm1) noexcept {
    const __m64 u = _mm_mullo_pi16(c, mult);
    // Halving before adding keeps the sum within 16 bits. The last term restores the rounding: u =
    // 5 and dm1 = 2 give 2 + 1 + 1 = 4, the same as (5 + 2 + 1) >> 1.
    const __m64 a = _mm_add_pi16(_mm_add_pi16(_mm_srli_pi16(u, 1), _mm_srli_pi16(dm1, 1)),
                                 _mm_and_si64(_mm_or_si64(u, dm1), _mm_set1_pi16(1)));
    return _mm_sub_pi16(a, _mm_set1_pi16(16384));
}

// Constants of four neighbouring lanes. A lane takes one 16-bit mult and dm1, but a pair of 16-bit
// factors and one 32-bit shift, so the latter two need two registers each.
struct quad_constants {
    __m64 mult, dm1, f01, f23, n01, n23;
};

// The four 32-bit results of lanes 0..3 of a quad: (lanes 0, 1) and (lanes 2, 3).
inline void requant(__m64 c, const quad_constants& k, __m64& r01, __m64& r23) noexcept {
    // v is doubled up below so that madd multiplies it by both factors of its lane and adds the
    // products.
    const __m64 v = level_value(c, k.mult, k.dm1);
    r01 = shift_by(_mm_madd_pi16(_mm_unpacklo_pi16(v, v), k.f01), k.n01);
    r23 = shift_by(_mm_madd_pi16(_mm_unpackhi_pi16(v, v), k.f23), k.n23);
}

// Keeps the low 16 bits of each result without saturation, a in the even positions and b in the
// odd ones.
inline __m64 interleave(__m64 a, __m64 b) noexcept {
    return _mm_or_si64(_mm_and_si64(a, _mm_set1_pi32(0xFFFF)), _mm_slli_pi32(b, 16));
}

// Splits four lanes starting at lane L. c0 holds the code on entry and the lowest digit on return;
// the other two digits are ORed into c1 and c2, which must therefore be 0 in grouped lanes. Lanes
// with zero constants keep all three values.
inline void degroup(const granule_block& B, int L, __m64& c0, __m64& c1, __m64& c2) noexcept {
    const __m64 n = load(B.n + L);
    const __m64 q = _mm_mulhi_pi16(c0, load(B.recip_n2 + L));
    // With n = 9, a q of 12 becomes 3, while a q of 8 stays as it is.
    const __m64 s2 = _mm_sub_pi16(q, _mm_andnot_si64(_mm_cmpgt_pi16(n, q), n));
    const __m64 r = _mm_sub_pi16(c0, _mm_mullo_pi16(q, load(B.n2 + L)));
    const __m64 t = _mm_mulhi_pi16(r, load(B.recip_n + L));
    c0 = _mm_sub_pi16(r, _mm_mullo_pi16(t, n));
    c1 = _mm_or_si64(c1, t);
    c2 = _mm_or_si64(c2, s2);
}

}  // namespace

void requantize_granule_mmx(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                            sample_sets& subband_samples) noexcept {
    const int p = part < 0 ? 0 : part > 2 ? 2 : part;
    // Four blocks of sixteen lanes cover the 64 codes of a set, so the clamp bounds both the plan
    // and the code indexing.
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const granule_block& B = plan.blocks[b];
        for (int h = 0; h < 2; ++h) {
            const int A = 8 * h;  // lanes 0..3 of the half, subbands 0, 2, 4, 6
            const int O = A + 4;  // lanes 4..7, subbands 1, 3, 5, 7
            __m64 a0 = load(&codes[0][16 * b + A]), a1 = load(&codes[1][16 * b + A]), a2 = load(&codes[2][16 * b + A]);
            __m64 o0 = load(&codes[0][16 * b + O]), o1 = load(&codes[1][16 * b + O]), o2 = load(&codes[2][16 * b + O]);
            if (B.grouped != 0) {
                degroup(B, A, a0, a1, a2);
                degroup(B, O, o0, o1, o2);
            }
            // Factors take two elements per lane and shifts one, so the second half (h = 1) starts
            // at factor 8 and shift 4. Lanes 4..7 of each half sit 16 factors and 8 shifts further
            // on, as ko shows.
            const quad_constants ka{load(B.mult + A),          load(B.d_minus1 + A),     load(B.factor[p] + A),
                                    load(B.factor[p] + A + 4), load(B.shift[p] + 4 * h), load(B.shift[p] + 4 * h + 2)};
            const quad_constants ko{load(B.mult + O),
                                    load(B.d_minus1 + O),
                                    load(B.factor[p] + 16 + A),
                                    load(B.factor[p] + 16 + A + 4),
                                    load(B.shift[p] + 8 + 4 * h),
                                    load(B.shift[p] + 8 + 4 * h + 2)};
            std::int16_t* out = subband_samples + B.dest[h];
            const __m64 rows[3][2] = {{a0, o0}, {a1, o1}, {a2, o2}};
            for (int s = 0; s < 3; ++s) {
                __m64 ra01, ra23, ro01, ro23;
                requant(rows[s][0], ka, ra01, ra23);
                requant(rows[s][1], ko, ro01, ro23);
                // Each set gets its eight samples in two stores of four; the sets are 64 samples
                // apart.
                store(out + 64 * s, interleave(ra01, ro01));
                store(out + 64 * s + 4, interleave(ra23, ro23));
            }
        }
    }
    const __m64 zero = _mm_setzero_si64();
    const int zeros = plan.zero_count < 0 ? 0 : plan.zero_count > 8 ? 8 : plan.zero_count;
    for (int z = 0; z < zeros; ++z) {
        std::int16_t* o = subband_samples + plan.zero_dest[z];
        for (int s = 0; s < 3; ++s) {
            store(o + 64 * s, zero);
            store(o + 64 * s + 4, zero);
        }
    }
    // MMX registers share the x87 register file, so floating-point code that uses x87 would fail
    // after this function without the reset.
    _mm_empty();
}

}  // namespace kavomad2::layer2::x86

#endif
