// Layer II requantization, AVX2, in 32-bit lanes: eight subbands at a time, the
// per-subband constants gathered straight from requant_desc, scale_table and
// d_table into registers, then for each set the scalar steps of
// requantize.cpp lane by lane (u = (q << n) >> 16, v = (u - 32768 + D) >> 1,
// P = v T, P >> 14 or 21, low 16 bits).  An unallocated subband gathers T = 0
// and so gives 0.  A class number outside the table or a shift below 16 (no
// allocation the tables hold has one) sends the call to the scalar kernel.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "layer2/requantize.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

// Eight 32-bit results to eight 16-bit ones, low halves (wrapping).
KAVOMAD2_AVX2 inline __m128i narrow8(__m256i r) noexcept {
    const __m256i w = _mm256_srai_epi32(_mm256_slli_epi32(r, 16), 16);
    return _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

}  // namespace

KAVOMAD2_AVX2 void requantize_l2_avx2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                                      sample_sets& subband_samples, const std::uint32_t (&requant_desc)[32][16],
                                      const channel_rows& scale_slice, std::int32_t channel_count,
                                      std::int32_t sblimit, const std::array<std::int32_t, 17>& d_table,
                                      const std::array<scale_row, 17>& scale_table) noexcept {
    const int W = (sblimit + 3) & ~3;
    if (channel_count < 1 || channel_count > 2 || W < 4 || W > 32) {
        requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count, sblimit,
                      d_table, scale_table);
        return;
    }
    const auto* desc = reinterpret_cast<const int*>(&requant_desc[0][0]);
    const auto* table = reinterpret_cast<const int*>(scale_table[0].data());
    const auto* dtab = reinterpret_cast<const int*>(d_table.data());
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i zero = _mm256_setzero_si256();
    __m128i out[2][3][4];  // [channel][set][block of eight]
    for (int ch = 0; ch < channel_count; ++ch) {
        for (int j = 0; j < W; j += 8) {
            const __m256i a = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bit_alloc[ch][j])), _mm256_set1_epi32(15));
            // lanes at or above W count as unallocated
            const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(W - j), lane);
            const __m256i live = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, zero), inside);
            const __m256i sb16 = _mm256_slli_epi32(_mm256_add_epi32(_mm256_set1_epi32(j), lane), 4);
            const __m256i d = _mm256_mask_i32gather_epi32(zero, desc, _mm256_add_epi32(sb16, a), live, 4);
            const __m256i k = _mm256_and_si256(d, _mm256_set1_epi32(0xFFFF));
            const __m256i n = _mm256_and_si256(_mm256_srli_epi32(d, 16), _mm256_set1_epi32(31));
            const __m256i bad = _mm256_and_si256(
                live, _mm256_or_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(16)),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(16), n)));
            if (!_mm256_testz_si256(bad, bad)) {
                requantize_l2(sample_codes, bit_alloc, subband_samples, requant_desc, scale_slice, channel_count,
                              sblimit, d_table, scale_table);
                return;
            }
            const __m256i i = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&scale_slice[ch][j])), _mm256_set1_epi32(63));
            const __m256i t =
                _mm256_mask_i32gather_epi32(zero, table, _mm256_add_epi32(_mm256_slli_epi32(k, 6), i), live, 4);
            const __m256i dk = _mm256_mask_i32gather_epi32(zero, dtab, k, live, 4);
            const __m256i bias = _mm256_sub_epi32(dk, _mm256_set1_epi32(32768));
            const __m256i shift = _mm256_add_epi32(
                _mm256_set1_epi32(14),
                _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(kL2SplitIndex - 1)), _mm256_set1_epi32(7)));
            for (int s = 0; s < 3; ++s) {
                const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&sample_codes[s][ch][j]));
                const __m256i u = _mm256_srli_epi32(_mm256_sllv_epi32(q, n), 16);  // level index, left-justified
                const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(u, bias), 1);
                out[ch][s][j / 8] = narrow8(_mm256_srav_epi32(_mm256_mullo_epi32(v, t), shift));
            }
        }
    }
    for (int ch = 0; ch < channel_count; ++ch) {
        for (int s = 0; s < 3; ++s) {
            std::int16_t* o = subband_samples + 64 * s + 32 * ch;
            int j = 0;
            for (; j + 8 <= W; j += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), out[ch][s][j / 8]);
            if (j < W) _mm_storel_epi64(reinterpret_cast<__m128i*>(o + j), out[ch][s][j / 8]);  // four left
            for (int z = W; z < 20; ++z) o[z] = 0;
        }
    }
}

}  // namespace kavomad2::layer2::x86

#endif
