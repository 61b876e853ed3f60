// Small helpers for the 32-bit x86 MMX kernels.
//
// Every MMX kernel ends with _mm_empty() (emms): the MMX registers alias the
// x87 stack, and floating point in the caller must find it empty.
#pragma once

#include <mmintrin.h>

#include <cstdint>

namespace kavomad2::x86::mmx {

// Eight bytes at p, any alignment (__m64 may alias any type).
inline __m64 load(const void* p) noexcept { return *static_cast<const __m64*>(p); }
inline void store(void* p, __m64 v) noexcept { *static_cast<__m64*>(p) = v; }

// Four 16-bit lanes in reverse order, with MMX shifts only (pshufw is not MMX).
inline __m64 reverse4(__m64 v) noexcept {
    const __m64 halves = _mm_or_si64(_mm_srli_si64(v, 32), _mm_slli_si64(v, 32));  // (c, d, a, b)
    return _mm_or_si64(_mm_srli_pi32(halves, 16), _mm_slli_pi32(halves, 16));      // (d, c, b, a)
}

// The low 16 bits of each 32-bit lane, sign-extended (so packssdw keeps them).
inline __m64 low16_of_32(__m64 v) noexcept { return _mm_srai_pi32(_mm_slli_pi32(v, 16), 16); }

// Four 32-bit values as four 16-bit lanes (their low halves).
inline __m64 narrow4(const std::int32_t* p) noexcept {
    return _mm_packs_pi32(low16_of_32(load(p)), low16_of_32(load(p + 2)));
}

}  // namespace kavomad2::x86::mmx
