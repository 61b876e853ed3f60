// The granule kernel (layer2/granule.hpp), AVX2: one block of sixteen lanes per
// register, the degrouping once per block and the requantization for each of
// the three sets, the constants loaded once per block.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "layer2/granule.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

// Turns one granule's codes into 16-bit subband samples for three sets, following a plan that
// already holds each lane's constants and output positions. Each block of sixteen lanes is loaded,
// degrouped if the block is flagged, requantized once per set and stored as two halves; after the
// blocks, the runs listed in the plan are zeroed. Codes and plan constants go through aligned
// loads, so they must lie on 32-byte boundaries, while the output may have any alignment.
KAVOMAD2_AVX2 inline __m256i load(const void* p) noexcept { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Sixteen codes to sixteen samples, each half in natural subband order.
KAVOMAD2_AVX2 inline __m256i requant(__m256i c, __m256i mult, __m256i dm1, __m256i f0, __m256i f1, __m256i n0,
                                     __m256i n1) noexcept {
    // The low 16 bits of the product are read as unsigned by the average, which forms (u +
    // d_minus1 + 1) >> 1 without losing the carry. With u = 40000 and d_minus1 = 2 that is 20001,
    // and v = 3617.
    const __m256i u = _mm256_mullo_epi16(c, mult);
    const __m256i v = _mm256_sub_epi16(_mm256_avg_epu16(u, dm1), _mm256_set1_epi16(16384));
    // Each lane holds v twice, so madd yields v times the sum of two 16-bit factors, a wider
    // multiplier than one signed 16-bit factor allows. The unpack works within each 128-bit half,
    // so r0 also carries lanes 8..11 and r1 lanes 12..15.
    const __m256i r0 = _mm256_srav_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v, v), f0), n0);  // lanes 0..3
    const __m256i r1 = _mm256_srav_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v, v), f1), n1);  // lanes 4..7
    return _mm256_blend_epi16(r0, _mm256_slli_epi32(r1, 16), 0xAA);
}

KAVOMAD2_AVX2 inline void store_halves(std::int16_t* set, int dest0, int dest1, __m256i r) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(set + dest0), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(set + dest1), _mm256_extracti128_si256(r, 1));
}

}  // namespace

KAVOMAD2_AVX2 void requantize_granule_avx2(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                                           sample_sets& subband_samples) noexcept {
    // part selects one of three factor and shift sets; out-of-range values are clamped so that the
    // indexing stays within them.
    const int p = part < 0 ? 0 : part > 2 ? 2 : part;
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const granule_block& B = plan.blocks[b];
        __m256i c0 = load(&codes[0][16 * b]);
        __m256i c1 = load(&codes[1][16 * b]);
        __m256i c2 = load(&codes[2][16 * b]);
        if (B.grouped != 0) {
            const __m256i n = load(B.n);
            const __m256i q = _mm256_mulhi_epi16(c0, load(B.recip_n2));
            // n is subtracted only where q >= n; the comparison yields the opposite mask, hence
            // the andnot.
            const __m256i s2 = _mm256_sub_epi16(q, _mm256_andnot_si256(_mm256_cmpgt_epi16(n, q), n));
            const __m256i r = _mm256_sub_epi16(c0, _mm256_mullo_epi16(q, load(B.n2)));
            const __m256i t = _mm256_mulhi_epi16(r, load(B.recip_n));
            c0 = _mm256_sub_epi16(r, _mm256_mullo_epi16(t, n));
            // OR works as a merge only if one side is 0: a grouped lane needs a zero code in c1
            // and c2, an ungrouped lane needs zero constants, which make t and s2 0 and leave c0
            // unchanged.
            c1 = _mm256_or_si256(c1, t);
            c2 = _mm256_or_si256(c2, s2);
        }
        const __m256i mult = load(B.mult);
        const __m256i dm1 = load(B.d_minus1);
        const __m256i f0 = load(B.factor[p]);
        const __m256i f1 = load(B.factor[p] + 16);
        const __m256i n0 = load(B.shift[p]);
        const __m256i n1 = load(B.shift[p] + 8);
        // the destinations read once: the stores (16-bit, like dest) would make
        // the compiler read them again after each one
        const int d0 = B.dest[0], d1 = B.dest[1];
        store_halves(subband_samples, d0, d1, requant(c0, mult, dm1, f0, f1, n0, n1));
        // The three sets lie 64 samples apart, and the same constants and destinations serve them
        // all.
        store_halves(subband_samples + 64, d0, d1, requant(c1, mult, dm1, f0, f1, n0, n1));
        store_halves(subband_samples + 128, d0, d1, requant(c2, mult, dm1, f0, f1, n0, n1));
    }
    const __m128i zero = _mm_setzero_si128();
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
