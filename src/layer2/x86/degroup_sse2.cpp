// Degrouping, SSE2: the multiply-high / multiply-low steps of degroup()
// (samples.cpp) on eight codes at once, each lane with the degroup_table row of
// its class; the three samples replace the stored values only in the lanes
// whose class is non-zero.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <emmintrin.h>

#include "layer2/samples.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

// Splits the grouped codes of one granule in place, eight subbands per step, one channel after the
// other. The class bytes become lane masks, the masks choose each lane's constants from
// degroup_table, and two multiply-high steps with their remainders give the three samples. Lanes
// whose class is not 1 to 3 go through the same arithmetic, and the final blends put their old
// values back.
KAVOMAD2_SSE2 inline __m128i low16_of_32(__m128i v) noexcept { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// At most one mask is set in a lane, because all three come from comparing the same class, so OR
// merges the choices. A lane with no mask set gets 0.
KAVOMAD2_SSE2 inline __m128i pick(__m128i m1, __m128i m2, __m128i m3, std::int16_t c1, std::int16_t c2, std::int16_t c3) noexcept {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(m1, _mm_set1_epi16(c1)), _mm_and_si128(m2, _mm_set1_epi16(c2))),
                        _mm_and_si128(m3, _mm_set1_epi16(c3)));
}

// row[lane] = where mask (32-bit) then value else row.
KAVOMAD2_SSE2 inline void blend_store(std::int32_t* row, __m128i mask16, __m128i value16) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i* p = reinterpret_cast<__m128i*>(row);
    // Pairing the mask with itself widens each 16-bit lane to a full 32-bit mask, to match the
    // elements of row.
    const __m128i m0 = _mm_unpacklo_epi16(mask16, mask16);
    const __m128i m1 = _mm_unpackhi_epi16(mask16, mask16);
    const __m128i old0 = _mm_loadu_si128(p);
    const __m128i old1 = _mm_loadu_si128(p + 1);
    _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(m0, old0), _mm_and_si128(m0, _mm_unpacklo_epi16(value16, zero))));
    _mm_storeu_si128(p + 1,
                     _mm_or_si128(_mm_andnot_si128(m1, old1), _mm_and_si128(m1, _mm_unpackhi_epi16(value16, zero))));
}

}  // namespace

KAVOMAD2_SSE2 void degroup_granule_sse2(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept {
    const auto& t = degroup_table;
    const __m128i zero = _mm_setzero_si128();
    for (int ch = 0; ch < channels && ch < 2; ++ch) {
        for (int sb = 0; sb < 32; sb += 8) {
            const __m128i g =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&groups[ch][sb])), zero);
            const __m128i grouped = _mm_cmpgt_epi16(g, zero);
            if (_mm_movemask_epi8(grouped) == 0) continue;
            const __m128i m1 = _mm_cmpeq_epi16(g, _mm_set1_epi16(1));
            const __m128i m2 = _mm_cmpeq_epi16(g, _mm_set1_epi16(2));
            const __m128i m3 = _mm_cmpeq_epi16(g, _mm_set1_epi16(3));
            const __m128i r2 = pick(m1, m2, m3, t[0].recip_n2, t[1].recip_n2, t[2].recip_n2);
            const __m128i n2 = pick(m1, m2, m3, t[0].n2, t[1].n2, t[2].n2);
            const __m128i r1 = pick(m1, m2, m3, t[0].recip_n, t[1].recip_n, t[2].recip_n);
            const __m128i n1 = pick(m1, m2, m3, t[0].n, t[1].n, t[2].n);
            // a class above 3 has no row: keep those lanes as they are
            const __m128i live = _mm_or_si128(_mm_or_si128(m1, m2), m3);

            std::int32_t* row0 = sample_codes[0][ch] + sb;
            // Sign-extending the low half first keeps each value in the signed 16-bit range, so
            // the pack truncates and never saturates.
            const __m128i v = _mm_packs_epi32(low16_of_32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0))),
                                              low16_of_32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4))));
            // For five levels, code 38 gives q = 38 * 2622 >> 16 = 1, r = 38 - 25 = 13, tq = 13 *
            // 13108 >> 16 = 2 and s0 = 13 - 10 = 3: samples 3, 2, 1.
            const __m128i q = _mm_mulhi_epi16(v, r2);
            // A q of n or more is reduced by n once: three-level code 31 has q = 3, which becomes
            // 0.
            const __m128i s2 = _mm_sub_epi16(q, _mm_and_si128(_mm_cmpgt_epi16(q, _mm_sub_epi16(n1, _mm_set1_epi16(1))), n1));
            const __m128i r = _mm_sub_epi16(v, _mm_mullo_epi16(q, n2));
            const __m128i tq = _mm_mulhi_epi16(r, r1);
            const __m128i s0 = _mm_sub_epi16(r, _mm_mullo_epi16(tq, n1));
            // Sample 0 overwrites the code it came from, so v has to be loaded before this store.
            blend_store(row0, live, s0);
            blend_store(sample_codes[1][ch] + sb, live, tq);
            blend_store(sample_codes[2][ch] + sb, live, s2);
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
