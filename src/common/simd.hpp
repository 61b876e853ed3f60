// Kernel levels and the one choice among them.
//
// Each level has one kernel context (dsp/dsp.hpp) holding the kernels of
// every stage; the scalar one is the reference and always exists.  The level
// in use is chosen on first use from what the build compiled, what the
// processor offers and the environment variable KAVOMAD2_SIMD
// (scalar|mmx|sse2|avx2|avx512), and never changes afterwards.  A level
// takes the kernels of the level below it where it has none of its own
// (avx512 has only precise synthesis kernels; the rest are the AVX2 ones).
#pragma once

#include <cstdint>

// SSE2 and AVX2 kernels are compiled into x86-64 builds and into 32-bit x86
// builds with MMX kernels (the Windows DLL), unless the build turns SIMD off.
// Each such function carries its instruction set as a target attribute, so the
// rest of the code stays compiled for the baseline processor and the kernels
// run only when the processor has their set (the level choice checks).
#if !defined(KAVOMAD2_NO_SIMD) && (defined(__x86_64__) || defined(_M_X64) || \
                                   (defined(KAVOMAD2_HAVE_MMX) && (defined(__i386__) || defined(_M_IX86))))
#define KAVOMAD2_SIMD_X86_SSE 1
#define KAVOMAD2_SSE2 [[gnu::target("sse2")]]
#define KAVOMAD2_AVX2 [[gnu::target("avx2")]]
#endif
// On x86-64, SSE2 is part of the architecture.
#if !defined(KAVOMAD2_NO_SIMD) && (defined(__x86_64__) || defined(_M_X64))
#define KAVOMAD2_SIMD_X86_64 1
#endif
// 32-bit x86 MMX kernels: compiled in by builds that define KAVOMAD2_HAVE_MMX.
#if !defined(KAVOMAD2_NO_SIMD) && defined(KAVOMAD2_HAVE_MMX) && (defined(__i386__) || defined(_M_IX86))
#define KAVOMAD2_SIMD_X86_MMX 1
#endif

namespace kavomad2::simd {

enum class level : std::int32_t { scalar = 0, mmx = 1, sse2 = 2, avx2 = 3, avx512 = 4 };

inline constexpr level kAllLevels[] = {level::scalar, level::mmx, level::sse2, level::avx2, level::avx512};

// "scalar", "mmx", "sse2", "avx2", "avx512".
const char* level_name(level l) noexcept;

// True when the build holds the level's kernels and the processor can run them.
bool level_available(level l) noexcept;

// The best available level.
level best_level() noexcept;

// The level for a KAVOMAD2_SIMD value: that level when it is available, the
// best available level for an empty, unknown or unavailable value.
level level_for(const char* env_value) noexcept;

// The level in use: level_for(getenv("KAVOMAD2_SIMD")) on first use, then
// fixed.  Threads that meet it unset at once each compute the same level and
// store it; no lock, no guarded static.
level active_level() noexcept;

}  // namespace kavomad2::simd
