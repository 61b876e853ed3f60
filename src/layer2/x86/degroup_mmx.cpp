// Degrouping, MMX: the multiply-high / multiply-low steps of degroup()
// (samples.cpp) on four codes at once with pmulhw and pmullw, each lane with
// the degroup_table row of its class; the three samples replace the stored
// values only in the lanes whose class is non-zero.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include <cstring>

#include "common/x86/mmx.hpp"
#include "layer2/samples.hpp"
#include "layer2/x86/kernels_mmx.hpp"

namespace kavomad2::layer2::x86 {
namespace {

using kavomad2::x86::mmx::load;
using kavomad2::x86::mmx::narrow4;
using kavomad2::x86::mmx::store;

inline __m64 pick(__m64 m1, __m64 m2, __m64 m3, std::int16_t c1, std::int16_t c2, std::int16_t c3) noexcept {
    return _mm_or_si64(_mm_or_si64(_mm_and_si64(m1, _mm_set1_pi16(c1)), _mm_and_si64(m2, _mm_set1_pi16(c2))),
                       _mm_and_si64(m3, _mm_set1_pi16(c3)));
}

// row[lane] = where mask then value (16 bits, zero-extended) else row, four lanes.
inline void blend_store(std::int32_t* row, __m64 mask16, __m64 value16) noexcept {
    const __m64 zero = _mm_setzero_si64();
    const __m64 m0 = _mm_unpacklo_pi16(mask16, mask16);
    const __m64 m1 = _mm_unpackhi_pi16(mask16, mask16);
    store(row, _mm_or_si64(_mm_andnot_si64(m0, load(row)), _mm_and_si64(m0, _mm_unpacklo_pi16(value16, zero))));
    store(row + 2,
          _mm_or_si64(_mm_andnot_si64(m1, load(row + 2)), _mm_and_si64(m1, _mm_unpackhi_pi16(value16, zero))));
}

}  // namespace

void degroup_granule_mmx(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept {
    const auto& t = degroup_table;
    const __m64 zero = _mm_setzero_si64();
    const __m64 one = _mm_set1_pi16(1);
    for (int ch = 0; ch < channels && ch < 2; ++ch) {
        for (int sb = 0; sb < 32; sb += 4) {
            std::int32_t four;
            std::memcpy(&four, &groups[ch][sb], 4);
            if (four == 0) continue;  // no grouped code among these subbands
            const __m64 g = _mm_unpacklo_pi8(_mm_cvtsi32_si64(four), zero);
            const __m64 m1 = _mm_cmpeq_pi16(g, one);
            const __m64 m2 = _mm_cmpeq_pi16(g, _mm_set1_pi16(2));
            const __m64 m3 = _mm_cmpeq_pi16(g, _mm_set1_pi16(3));
            const __m64 r2 = pick(m1, m2, m3, t[0].recip_n2, t[1].recip_n2, t[2].recip_n2);
            const __m64 n2 = pick(m1, m2, m3, t[0].n2, t[1].n2, t[2].n2);
            const __m64 r1 = pick(m1, m2, m3, t[0].recip_n, t[1].recip_n, t[2].recip_n);
            const __m64 n1 = pick(m1, m2, m3, t[0].n, t[1].n, t[2].n);
            // a class above 3 has no row: keep those lanes as they are
            const __m64 live = _mm_or_si64(_mm_or_si64(m1, m2), m3);

            std::int32_t* row0 = sample_codes[0][ch] + sb;
            const __m64 v = narrow4(row0);
            const __m64 q = _mm_mulhi_pi16(v, r2);                                           // v div n^2
            const __m64 s2 = _mm_sub_pi16(q, _mm_and_si64(_mm_cmpgt_pi16(q, _mm_sub_pi16(n1, one)), n1));
            const __m64 r = _mm_sub_pi16(v, _mm_mullo_pi16(q, n2));                          // v mod n^2
            const __m64 tq = _mm_mulhi_pi16(r, r1);                                          // r div n
            const __m64 s0 = _mm_sub_pi16(r, _mm_mullo_pi16(tq, n1));                        // r mod n
            blend_store(row0, live, s0);
            blend_store(sample_codes[1][ch] + sb, live, tq);
            blend_store(sample_codes[2][ch] + sb, live, s2);
        }
    }
    _mm_empty();
}

}  // namespace kavomad2::layer2::x86

#endif
