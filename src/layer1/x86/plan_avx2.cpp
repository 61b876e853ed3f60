// plan_l1_lanes, AVX2: eight lanes at a time, the factors gathered from the
// table, and the code positions as a prefix sum over the subbands of the
// widths of their one or two codes.  Called only when the processor has AVX2.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include "layer1/set_lanes.hpp"
#include "layer1/x86/kernels_x86.hpp"
#include "common/requant_tables.hpp"

namespace kavomad2::layer1::x86 {
namespace {

KAVOMAD2_AVX2 inline __m256i load8(const std::int32_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The store is aligned, so p must lie on a 32-byte boundary: the plan arrays are alignas(32) and
// are written here only at multiples of eight. The inputs are loaded unaligned and need no such
// promise.
KAVOMAD2_AVX2 inline void store8(std::int32_t* p, __m256i v) noexcept {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Allocations outside 1..14 count as 0.
KAVOMAD2_AVX2 inline __m256i valid_allocation(__m256i a) noexcept {
    // The compares are signed, so -1 and 15 both become 0. This keeps the shift 15 - a within
    // 1..15 and the table row within 0..14.
    const __m256i ok =
        _mm256_and_si256(_mm256_cmpgt_epi32(a, _mm256_setzero_si256()), _mm256_cmpgt_epi32(_mm256_set1_epi32(15), a));
    return _mm256_and_si256(a, ok);
}

// Inclusive prefix sums of eight lanes.
KAVOMAD2_AVX2 inline __m256i prefix8(__m256i v) noexcept {
    // The byte shifts stay inside each 128-bit half, so eight ones become 1 2 3 4 1 2 3 4 after
    // both steps, and the upper half still lacks the lower half's total.
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // lane 1 gets the total of lane 0
    const __m256i low_total = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3));
    // The blend adds that total to the upper four lanes only, giving 1 .. 8 in the example.
    return _mm256_add_epi32(v, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
}

}  // namespace

KAVOMAD2_AVX2 void plan_l1_lanes_avx2(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                                      const decoder_state& state) noexcept {
    const int channels = state.channels == 1 ? 1 : 2;
    // Clamped to 0..32: at 0 channel 1 shares every code, at 32 it shares none.
    const int bound = state.joint_bound < 0 ? 0 : state.joint_bound < 32 ? state.joint_bound : 32;
    const auto* table = reinterpret_cast<const int*>(l1_requant_table[0].data());
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i carry = _mm256_setzero_si256();  // bits before subband sb, in every lane
    for (int sb = 0; sb < 32; sb += 8) {
        const __m256i a0 = valid_allocation(load8(&bit_alloc[0][sb]));
        // channel 1 has codes of its own below the bound only
        const __m256i below =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(bound), _mm256_add_epi32(_mm256_set1_epi32(sb), lane));
        __m256i a1 = _mm256_setzero_si256();
        if (channels == 2) a1 = valid_allocation(load8(&bit_alloc[1][sb]));
        // The zero test is needed because a + 1 alone would give an unallocated subband one bit.
        const __m256i width0 = _mm256_andnot_si256(_mm256_cmpeq_epi32(a0, _mm256_setzero_si256()),
                                                   _mm256_add_epi32(a0, _mm256_set1_epi32(1)));
        const __m256i width1 =
            _mm256_and_si256(below, _mm256_andnot_si256(_mm256_cmpeq_epi32(a1, _mm256_setzero_si256()),
                                                        _mm256_add_epi32(a1, _mm256_set1_epi32(1))));
        const __m256i pair = _mm256_add_epi32(width0, width1);
        const __m256i inclusive = _mm256_add_epi32(prefix8(pair), carry);
        // Taking the own width off makes the sum exclusive: pairs 5, 0, 8 sum to 5, 5, 13 and
        // start at 0, 5, 5.
        const __m256i start0 = _mm256_sub_epi32(inclusive, pair);
        store8(plan.start + sb, start0);
        // Below the bound channel 1's code follows channel 0's in the same subband; from the bound
        // on the added width is cleared and both read one code.
        if (channels == 2) store8(plan.start + 32 + sb, _mm256_add_epi32(start0, _mm256_and_si256(below, width0)));
        carry = _mm256_permutevar8x32_epi32(inclusive, _mm256_set1_epi32(7));

        for (int ch = 0; ch < channels; ++ch) {
            const __m256i a = ch == 0 ? a0 : a1;
            // Six bits keep the gather inside the 64-entry row of the allocation.
            const __m256i idx = _mm256_and_si256(load8(&scale_index[0][ch][sb]), _mm256_set1_epi32(63));
            const __m256i up = _mm256_sub_epi32(_mm256_set1_epi32(15), a);
            const int i = 32 * ch + sb;
            // For a = 3, up is 12 and the mask 0xF000, the top four of 16 bits; the bias is then
            // 4096 - 32768 = -28672.
            store8(plan.mask + i,
                   _mm256_and_si256(_mm256_sllv_epi32(_mm256_set1_epi32(0xFFFF), up), _mm256_set1_epi32(0xFFFF)));
            store8(plan.bias + i,
                   _mm256_sub_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), up), _mm256_set1_epi32(32768)));
            store8(plan.factor + i, _mm256_i32gather_epi32(table, _mm256_add_epi32(_mm256_slli_epi32(a, 6), idx), 4));
            const __m256i wide = _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(kL1SplitIndex - 1));
            store8(plan.shift + i,
                   _mm256_add_epi32(_mm256_set1_epi32(14), _mm256_and_si256(wide, _mm256_set1_epi32(7))));
        }
    }
    plan.lanes = 32 * channels;
    plan.total_bits = _mm256_cvtsi256_si32(carry);
}

}  // namespace kavomad2::layer1::x86

#endif
