// Degrouping, AVX2: as the SSE2 kernel, sixteen codes at once.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "layer2/samples.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

// row[0..15] = where mask (32-bit lanes) then value (16-bit, taken unsigned) else row.
KAVOMAD2_AVX2 inline void blend_store(std::int32_t* row, __m256i mask0, __m256i mask1, __m256i value16) noexcept {
    __m256i* p = reinterpret_cast<__m256i*>(row);
    const __m256i v0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(value16));
    const __m256i v1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(value16, 1));
    _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), v0, mask0));
    _mm256_storeu_si256(p + 1, _mm256_blendv_epi8(_mm256_loadu_si256(p + 1), v1, mask1));
}

// One 16-bit constant per class 1..3 (class 0 and 4..7 give 0), as a byte table
// for _mm256_shuffle_epi8 with the index pair (2 class, 2 class + 1).
KAVOMAD2_AVX2 inline __m256i class_table(std::int16_t c1, std::int16_t c2, std::int16_t c3) noexcept {
    return _mm256_setr_epi16(0, c1, c2, c3, 0, 0, 0, 0, 0, c1, c2, c3, 0, 0, 0, 0);
}

}  // namespace

KAVOMAD2_AVX2 void degroup_granule_avx2(three_parts& sample_codes, const group_rows& groups,
                                        std::int32_t channels) noexcept {
    const auto& t = degroup_table;
    const __m256i tr2 = class_table(t[0].recip_n2, t[1].recip_n2, t[2].recip_n2);
    const __m256i tn2 = class_table(t[0].n2, t[1].n2, t[2].n2);
    const __m256i tr1 = class_table(t[0].recip_n, t[1].recip_n, t[2].recip_n);
    const __m256i tn1 = class_table(t[0].n, t[1].n, t[2].n);
    for (int ch = 0; ch < channels && ch < 2; ++ch) {
        for (int sb = 0; sb < 32; sb += 16) {
            const __m256i g =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&groups[ch][sb])));
            // classes 1..3 only (no other class has a row)
            const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi16(g, _mm256_setzero_si256()),
                                                  _mm256_cmpgt_epi16(_mm256_set1_epi16(4), g));
            if (_mm256_testz_si256(live, live)) continue;
            // byte indices (2 g, 2 g + 1) of each lane's constant; g & 7 keeps them inside the table
            const __m256i g7 = _mm256_and_si256(g, _mm256_set1_epi16(7));
            const __m256i index = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(g7, 9), _mm256_slli_epi16(g7, 1)),
                                                  _mm256_set1_epi16(0x0100));
            const __m256i r2 = _mm256_shuffle_epi8(tr2, index);
            const __m256i n2 = _mm256_shuffle_epi8(tn2, index);
            const __m256i r1 = _mm256_shuffle_epi8(tr1, index);
            const __m256i n1 = _mm256_shuffle_epi8(tn1, index);

            // the codes of live lanes are below 1024, so the signed pack keeps them exactly
            std::int32_t* row0 = sample_codes[0][ch] + sb;
            const __m256i v = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 8))),
                0xD8);
            const __m256i q = _mm256_mulhi_epi16(v, r2);
            const __m256i s2 = _mm256_sub_epi16(
                q, _mm256_and_si256(_mm256_cmpgt_epi16(q, _mm256_sub_epi16(n1, _mm256_set1_epi16(1))), n1));
            const __m256i r = _mm256_sub_epi16(v, _mm256_mullo_epi16(q, n2));
            const __m256i tq = _mm256_mulhi_epi16(r, r1);
            const __m256i s0 = _mm256_sub_epi16(r, _mm256_mullo_epi16(tq, n1));
            const __m256i mask0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(live));
            const __m256i mask1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(live, 1));
            blend_store(row0, mask0, mask1, s0);
            blend_store(sample_codes[1][ch] + sb, mask0, mask1, tq);
            blend_store(sample_codes[2][ch] + sb, mask0, mask1, s2);
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
