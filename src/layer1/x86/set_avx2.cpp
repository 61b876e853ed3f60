// decode_l1_set, AVX2: eight lanes per gather of 4-byte words, byte-swapped
// within each lane, then the lane arithmetic of layer1/set_lanes.hpp in 32-bit
// lanes and one pack per sixteen results.  Called only when the processor has
// AVX2.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include "layer1/set_lanes.hpp"
#include "layer1/x86/kernels_x86.hpp"

namespace kavomad2::layer1::x86 {
namespace {

KAVOMAD2_AVX2 inline __m256i lanes8(const std::int32_t* p) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Lanes j .. j + 7: the requantized values in 32-bit lanes (low 16 bits valid).
KAVOMAD2_AVX2 inline __m256i set8(const set_lanes& plan, int j, const std::uint8_t* base, __m256i first) noexcept {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                          3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i bit = _mm256_add_epi32(first, lanes8(plan.start + j));
    const __m256i w = _mm256_sllv_epi32(
        _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), _mm256_srli_epi32(bit, 3), 1),
                            swap),
        _mm256_and_si256(bit, _mm256_set1_epi32(7)));
    const __m256i u = _mm256_and_si256(_mm256_srli_epi32(w, 16), lanes8(plan.mask + j));
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(u, lanes8(plan.bias + j)), 1);
    const __m256i r = _mm256_srav_epi32(_mm256_mullo_epi32(v, lanes8(plan.factor + j)), lanes8(plan.shift + j));
    return _mm256_srai_epi32(_mm256_slli_epi32(r, 16), 16);  // the low 16 bits, so that the pack keeps them
}

}  // namespace

KAVOMAD2_AVX2 void decode_l1_set_avx2(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    const __m256i f = _mm256_set1_epi32(static_cast<int>(first));
    const int lanes = plan.lanes == 32 ? 32 : 64;
    for (int j = 0; j < lanes; j += 16) {
        // packs interleaves the halves of its operands; 0xD8 restores the order
        const __m256i r =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(set8(plan, j, base, f), set8(plan, j + 8, base, f)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), r);
    }
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace kavomad2::layer1::x86

#endif
