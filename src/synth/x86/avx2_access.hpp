// Unaligned 16-value loads and stores of the synthesis AVX2 kernels.
#pragma once

#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <cstdint>
#include <immintrin.h>

namespace kavomad2::synth::x86 {

KAVOMAD2_AVX2 inline __m256i load16(const std::int16_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KAVOMAD2_AVX2 inline void store16(std::int16_t* p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// [row a, eight values | row b, eight values]
KAVOMAD2_AVX2 inline __m256i load8x2(const std::int16_t* a, const std::int16_t* b) noexcept {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b), reinterpret_cast<const __m128i*>(a));
}

}  // namespace kavomad2::synth::x86

#endif
