// read_codes16 with AVX2, from the lane lists of the reads (code_reads.hpp):
// the 8-byte window of four lanes in one register (two loads to each half),
// turned big-endian and shifted left by the granule's bit offset, then per
// sample row each lane's word by two variable shifts, sixteen lanes packed to
// 16 bits and stored.  An element without a read has right 64 and gives 0;
// every element of the plan's lanes is written.  (Gathers are slower here
// than the separate loads: a gather costs about a cycle per element on some
// processors.)
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include <cstring>

#include "bitstream/code_reads.hpp"
#include "bitstream/x86/code_reads_x86.hpp"

namespace kavomad2::bitstream::x86 {

namespace {

// The 8-byte windows of lanes i and i + 1 in one register.  (A function of
// its own, not a lambda: a lambda does not take the enclosing function's
// target, and a 32-bit build has no SSE without it.)
KAVOMAD2_AVX2 inline __m128i pair2(const std::uint8_t* base, const std::uint16_t* byte, int i) noexcept {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + byte[i])));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(base + byte[i + 1])));
}

// The big-endian 8-byte windows of lanes L .. L + 3, shifted left by offset.
KAVOMAD2_AVX2 inline __m256i windows4(const std::uint8_t* base, const std::uint16_t* byte, __m128i offset) noexcept {
    const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(pair2(base, byte, 0)), pair2(base, byte, 2), 1);
    const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                           15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_sll_epi64(_mm256_shuffle_epi8(w, bswap), offset);
}

// Four 8-bit shift counts as 64-bit lanes.
KAVOMAD2_AVX2 inline __m256i counts4(const std::uint8_t* p) noexcept {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(v));
}

}  // namespace

KAVOMAD2_AVX2 void read_codes16_avx2(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    const __m128i offset = _mm_cvtsi32_si128(static_cast<int>(first & 7));
    // the packs below leave the pairs of lanes in this order
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int lanes = plan.lanes <= 0 ? 0 : plan.lanes >= 64 ? 64 : plan.lanes & ~15;
    for (int L = 0; L < lanes; L += 16) {
        __m256i w[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) w[j] = windows4(base, plan.lane_byte + L + 4 * j, offset);
#pragma GCC unroll 3
        for (int s = 0; s < 3; ++s) {
            __m256i v[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const __m256i left = _mm256_sllv_epi64(w[j], counts4(&plan.lane_left[s][L + 4 * j]));
                v[j] = _mm256_srlv_epi64(left, counts4(&plan.lane_right[s][L + 4 * j]));
            }
            // at most 16 bits each: the unsigned packs keep them
            const __m256i p = _mm256_packus_epi32(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&codes[s][L]), _mm256_permutevar8x32_epi32(p, order));
        }
    }
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace kavomad2::bitstream::x86

#endif
