// The wide kernels with AVX2: four doubles per vector (wide_body.inc).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "precise/wide_tables.hpp"
#include "precise/x86/kernels_x86.hpp"

namespace kavomad2::precise::x86 {
namespace {

using vd = __m256d;
// Every store below writes exactly this many values, and the shared body is compiled against these
// helpers, so the count and the helpers must change together.
constexpr int kLanes = 4;
KAVOMAD2_PRECISE_AVX2 inline vd vload(const double* p) noexcept { return _mm256_loadu_pd(p); }
KAVOMAD2_PRECISE_AVX2 inline void vstore(double* p, vd v) noexcept { _mm256_storeu_pd(p, v); }
KAVOMAD2_PRECISE_AVX2 inline vd vadd(vd a, vd b) noexcept { return _mm256_add_pd(a, b); }
KAVOMAD2_PRECISE_AVX2 inline vd vsub(vd a, vd b) noexcept { return _mm256_sub_pd(a, b); }
KAVOMAD2_PRECISE_AVX2 inline vd vmul(vd a, vd b) noexcept { return _mm256_mul_pd(a, b); }
// When either operand is NaN the instruction returns the second one, so the order of a and b
// matters; vmin behaves the same.
KAVOMAD2_PRECISE_AVX2 inline vd vmax(vd a, vd b) noexcept { return _mm256_max_pd(a, b); }
KAVOMAD2_PRECISE_AVX2 inline vd vmin(vd a, vd b) noexcept { return _mm256_min_pd(a, b); }
KAVOMAD2_PRECISE_AVX2 inline vd vset1(double v) noexcept { return _mm256_set1_pd(v); }
// 0x1B picks lanes 3, 2, 1, 0, so {a, b, c, d} becomes {d, c, b, a} across both 128-bit halves.
KAVOMAD2_PRECISE_AVX2 inline vd vrev(vd v) noexcept { return _mm256_permute4x64_pd(v, 0x1B); }
KAVOMAD2_PRECISE_AVX2 inline void store_floats(vd v, void* out) noexcept {
    _mm_storeu_ps(static_cast<float*>(out), _mm256_cvtpd_ps(v));
}
// Truncates toward zero (2.9 gives 2, -2.9 gives -2); a value outside int32 becomes 0x80000000, so
// rounding and clamping must come first.
KAVOMAD2_PRECISE_AVX2 inline void store_ints(vd v, void* out) noexcept {
    _mm_storeu_si128(static_cast<__m128i*>(out), _mm256_cvttpd_epi32(v));
}

// the low three bytes of each int32 (x86 is little-endian), 12 bytes
KAVOMAD2_PRECISE_AVX2 inline void store_packed24(vd v, void* out) noexcept {
    const __m128i i =
        _mm_shuffle_epi8(_mm256_cvttpd_epi32(v), _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    auto* bytes = static_cast<std::uint8_t*>(out);
    // Eight bytes, then four: a full 16-byte store would write four bytes past the 12 of output.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), i);
    const std::int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(i, 8));
    std::memcpy(bytes + 8, &tail, 4);
}

}  // namespace

#define KAVOMAD2_WIDE_ATTR KAVOMAD2_PRECISE_AVX2
#define KAVOMAD2_WIDE(name) name##_avx2
#include "precise/x86/wide_body.inc"
#undef KAVOMAD2_WIDE
#undef KAVOMAD2_WIDE_ATTR

}  // namespace kavomad2::precise::x86
