// The wide kernels with SSE2: two doubles per vector (wide_body.inc).
#include <emmintrin.h>

#include <cstdint>

#include "precise/wide_tables.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

using vd = __m128d;
// The store helpers write this many values and no more: 8 bytes of floats or ints, 6 bytes of
// packed samples.
constexpr int kLanes = 2;
KAVOMAD2_PRECISE_SSE2 inline vd vload(const double* p) noexcept { return _mm_loadu_pd(p); }
KAVOMAD2_PRECISE_SSE2 inline void vstore(double* p, vd v) noexcept { _mm_storeu_pd(p, v); }
KAVOMAD2_PRECISE_SSE2 inline vd vadd(vd a, vd b) noexcept { return _mm_add_pd(a, b); }
KAVOMAD2_PRECISE_SSE2 inline vd vsub(vd a, vd b) noexcept { return _mm_sub_pd(a, b); }
KAVOMAD2_PRECISE_SSE2 inline vd vmul(vd a, vd b) noexcept { return _mm_mul_pd(a, b); }
// As with vmin, a NaN in either operand yields the second operand, so swapping a and b can change
// the result.
KAVOMAD2_PRECISE_SSE2 inline vd vmax(vd a, vd b) noexcept { return _mm_max_pd(a, b); }
KAVOMAD2_PRECISE_SSE2 inline vd vmin(vd a, vd b) noexcept { return _mm_min_pd(a, b); }
KAVOMAD2_PRECISE_SSE2 inline vd vset1(double v) noexcept { return _mm_set1_pd(v); }
KAVOMAD2_PRECISE_SSE2 inline vd vrev(vd v) noexcept { return _mm_shuffle_pd(v, v, 1); }
KAVOMAD2_PRECISE_SSE2 inline void store_floats(vd v, void* out) noexcept {
    // The conversion leaves two floats in the low half and zeros above; storing only the low 8
    // bytes keeps the zeros out of the next output values.
    _mm_storel_epi64(static_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(v)));
}
KAVOMAD2_PRECISE_SSE2 inline void store_ints(vd v, void* out) noexcept {
    _mm_storel_epi64(static_cast<__m128i*>(out), _mm_cvttpd_epi32(v));
}

// the low three bytes of each int32 (x86 is little-endian)
KAVOMAD2_PRECISE_SSE2 inline void store_packed24(vd v, void* out) noexcept {
    // SSE2 has no general byte shuffle, so the lanes go through memory. The store writes 16 bytes
    // though only two lanes count, hence four aligned elements.
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_cvttpd_epi32(v));
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (int l = 0; l < kLanes; ++l) {
        // Unsigned, so the shifts work on the plain bit pattern: -2 is 0xFFFFFFFE and is written
        // as FE FF FF.
        const auto u = static_cast<std::uint32_t>(i[l]);
        bytes[3 * l] = static_cast<std::uint8_t>(u);
        bytes[3 * l + 1] = static_cast<std::uint8_t>(u >> 8);
        bytes[3 * l + 2] = static_cast<std::uint8_t>(u >> 16);
    }
}

}  // namespace

#define KAVOMAD2_WIDE_ATTR KAVOMAD2_PRECISE_SSE2
#define KAVOMAD2_WIDE(name) name##_sse2
#include "precise/x86/wide_body.inc"
#undef KAVOMAD2_WIDE
#undef KAVOMAD2_WIDE_ATTR

}  // namespace kavomad2::precise::x86
