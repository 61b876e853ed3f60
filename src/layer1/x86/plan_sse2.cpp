// plan_l1_lanes, SSE2: four lanes at a time.  With no per-lane shift, 2^(15 - a)
// comes from the bits of a float: mask = 2^16 - 2^(15 - a) and bias =
// 2^(15 - a) - 32768.  The factors, for want of a gather, are read from the
// table one by one at offsets computed four at a time, and the code
// positions are a prefix sum over the subbands of the widths of their one or
// two codes, as in the AVX2 planner.  The same source serves x86-64 and
// 32-bit x86.  Called only when the processor has SSE2.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <emmintrin.h>

#include "common/requant_tables.hpp"
#include "layer1/set_lanes.hpp"
#include "layer1/x86/kernels_x86.hpp"

namespace kavomad2::layer1::x86 {
namespace {

KAVOMAD2_SSE2 inline __m128i load4(const std::int32_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KAVOMAD2_SSE2 inline void store4(std::int32_t* p, __m128i v) noexcept {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// Allocations outside 1..14 count as 0.
KAVOMAD2_SSE2 inline __m128i valid_allocation(__m128i a) noexcept {
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(a, _mm_setzero_si128()), _mm_cmpgt_epi32(_mm_set1_epi32(15), a));
    return _mm_and_si128(a, ok);
}

// The code width a + 1 of a valid allocation, 0 for none.
KAVOMAD2_SSE2 inline __m128i code_width(__m128i a) noexcept {
    return _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_add_epi32(a, _mm_set1_epi32(1)));
}

// Inclusive prefix sums of four lanes.
KAVOMAD2_SSE2 inline __m128i prefix4(__m128i v) noexcept {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

// The constants of lanes i .. i + 3 from their valid allocations a and their
// scale indices; the table offsets 64 a + index go to row.
KAVOMAD2_SSE2 inline void constants4(set_lanes& plan, int i, __m128i a, __m128i index, std::int32_t* row) noexcept {
    const __m128i idx = _mm_and_si128(index, _mm_set1_epi32(63));
    // 2^(15 - a): the float with exponent 15 - a, 0 <= a <= 14
    const __m128i p =
        _mm_cvttps_epi32(_mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32((127 + 15) << 23), _mm_slli_epi32(a, 23))));
    store4(plan.mask + i, _mm_sub_epi32(_mm_set1_epi32(65536), p));
    store4(plan.bias + i, _mm_sub_epi32(p, _mm_set1_epi32(32768)));
    const __m128i wide = _mm_cmpgt_epi32(idx, _mm_set1_epi32(kL1SplitIndex - 1));
    store4(plan.shift + i, _mm_add_epi32(_mm_set1_epi32(14), _mm_and_si128(wide, _mm_set1_epi32(7))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi32(_mm_slli_epi32(a, 6), idx));
}

}  // namespace

KAVOMAD2_SSE2 void plan_l1_lanes_sse2(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                                      const decoder_state& state) noexcept {
    const int channels = state.channels == 1 ? 1 : 2;
    const int bound = state.joint_bound < 0 ? 0 : state.joint_bound < 32 ? state.joint_bound : 32;
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    std::int32_t row[64];
    __m128i carry = _mm_setzero_si128();  // bits before subband sb, in every lane
    for (int sb = 0; sb < 32; sb += 4) {
        const __m128i a0 = valid_allocation(load4(&bit_alloc[0][sb]));
        constants4(plan, sb, a0, load4(&scale_index[0][0][sb]), row);
        const __m128i width0 = code_width(a0);
        __m128i pair = width0;
        __m128i below = _mm_setzero_si128();
        if (channels == 2) {
            const __m128i a1 = valid_allocation(load4(&bit_alloc[1][sb]));
            constants4(plan, 32 + sb, a1, load4(&scale_index[0][1][sb]), row);
            // channel 1 has codes of its own below the bound only
            below = _mm_cmpgt_epi32(_mm_set1_epi32(bound), _mm_add_epi32(_mm_set1_epi32(sb), lane));
            pair = _mm_add_epi32(pair, _mm_and_si128(below, code_width(a1)));
        }
        const __m128i inclusive = _mm_add_epi32(prefix4(pair), carry);
        const __m128i start0 = _mm_sub_epi32(inclusive, pair);
        store4(plan.start + sb, start0);
        if (channels == 2) store4(plan.start + 32 + sb, _mm_add_epi32(start0, _mm_and_si128(below, width0)));
        carry = _mm_shuffle_epi32(inclusive, 0xFF);
    }
    const int lanes = 32 * channels;
    const std::int32_t* table = l1_requant_table[0].data();
    for (int i = 0; i < lanes; ++i) plan.factor[i] = table[row[i]];
    plan.lanes = lanes;
    plan.total_bits = _mm_cvtsi128_si32(carry);
}

}  // namespace kavomad2::layer1::x86

#endif
