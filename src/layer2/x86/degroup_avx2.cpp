// Degrouping, AVX2: as the SSE2 kernel, sixteen codes at once.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include "layer2/samples.hpp"
#include "layer2/x86/kernels_x86.hpp"

#define KAVOMAD2_AVX2 [[gnu::target("avx2")]]

namespace kavomad2::layer2::x86 {
namespace {

KAVOMAD2_AVX2 inline __m256i low16_of_32(__m256i v) noexcept {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

KAVOMAD2_AVX2 inline __m256i pick(__m256i m1, __m256i m2, __m256i m3, std::int16_t c1, std::int16_t c2,
                                  std::int16_t c3) noexcept {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(m1, _mm256_set1_epi16(c1)), _mm256_and_si256(m2, _mm256_set1_epi16(c2))),
        _mm256_and_si256(m3, _mm256_set1_epi16(c3)));
}

// row[0..15] = where mask then value (16-bit, taken unsigned) else row.
KAVOMAD2_AVX2 inline void blend_store(std::int32_t* row, __m256i mask16, __m256i value16) noexcept {
    __m256i* p = reinterpret_cast<__m256i*>(row);
    const __m256i m0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(mask16));
    const __m256i m1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(mask16, 1));
    const __m256i v0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(value16));
    const __m256i v1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(value16, 1));
    _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), v0, m0));
    _mm256_storeu_si256(p + 1, _mm256_blendv_epi8(_mm256_loadu_si256(p + 1), v1, m1));
}

}  // namespace

KAVOMAD2_AVX2 void degroup_granule_avx2(three_parts& sample_codes, const group_rows& groups,
                                        std::int32_t channels) noexcept {
    const auto& t = degroup_table;
    for (int ch = 0; ch < channels && ch < 2; ++ch) {
        for (int sb = 0; sb < 32; sb += 16) {
            const __m256i g =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&groups[ch][sb])));
            const __m256i m1 = _mm256_cmpeq_epi16(g, _mm256_set1_epi16(1));
            const __m256i m2 = _mm256_cmpeq_epi16(g, _mm256_set1_epi16(2));
            const __m256i m3 = _mm256_cmpeq_epi16(g, _mm256_set1_epi16(3));
            const __m256i live = _mm256_or_si256(_mm256_or_si256(m1, m2), m3);
            if (_mm256_testz_si256(live, live)) continue;
            const __m256i r2 = pick(m1, m2, m3, t[0].recip_n2, t[1].recip_n2, t[2].recip_n2);
            const __m256i n2 = pick(m1, m2, m3, t[0].n2, t[1].n2, t[2].n2);
            const __m256i r1 = pick(m1, m2, m3, t[0].recip_n, t[1].recip_n, t[2].recip_n);
            const __m256i n1 = pick(m1, m2, m3, t[0].n, t[1].n, t[2].n);

            std::int32_t* row0 = sample_codes[0][ch] + sb;
            const __m256i v = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(low16_of_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0))),
                                   low16_of_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 8)))),
                0xD8);
            const __m256i q = _mm256_mulhi_epi16(v, r2);
            const __m256i s2 = _mm256_sub_epi16(
                q, _mm256_and_si256(_mm256_cmpgt_epi16(q, _mm256_sub_epi16(n1, _mm256_set1_epi16(1))), n1));
            const __m256i r = _mm256_sub_epi16(v, _mm256_mullo_epi16(q, n2));
            const __m256i tq = _mm256_mulhi_epi16(r, r1);
            const __m256i s0 = _mm256_sub_epi16(r, _mm256_mullo_epi16(tq, n1));
            blend_store(row0, live, s0);
            blend_store(sample_codes[1][ch] + sb, live, tq);
            blend_store(sample_codes[2][ch] + sb, live, s2);
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
