#include "common/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(KAVOMAD2_SIMD_X86_64)
#include <cpuid.h>
#endif

namespace kavomad2::simd {
namespace {

#if defined(KAVOMAD2_SIMD_X86_64)
// Whether the operating system saves and restores the AVX-512 registers
// (XCR0: the SSE, AVX, opmask and both upper ZMM states), read with XGETBV
// where CPUID says the system enabled it.
bool os_saves_zmm() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned kZmmStates = 0xE6;
    return (lo & kZmmStates) == kZmmStates;
}
#endif

}  // namespace

const char* level_name(level l) noexcept {
    switch (l) {
        case level::scalar: return "scalar";
        case level::mmx: return "mmx";
        case level::sse2: return "sse2";
        case level::avx2: return "avx2";
        case level::avx512: return "avx512";
    }
    return "scalar";
}

bool level_available(level l) noexcept {
#if defined(KAVOMAD2_SIMD_X86_MMX) || defined(KAVOMAD2_SIMD_X86_SSE)
    // the processor's features from CPUID, read once (also safe before the
    // runtime's own initialisation has run, as in a DLL's start-up)
    __builtin_cpu_init();
#endif
    switch (l) {
        case level::scalar: return true;
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case level::mmx: return __builtin_cpu_supports("mmx");
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case level::sse2: return true;  // part of x86-64
#elif defined(KAVOMAD2_SIMD_X86_SSE)
        case level::sse2: return __builtin_cpu_supports("sse2");
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case level::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case level::avx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("avx512f") && os_saves_zmm();
#endif
        default: return false;
    }
}

level best_level() noexcept {
    level best = level::scalar;
    for (const level l : kAllLevels) {
        // kAllLevels ascends from scalar to avx2, so the last available level wins.
        if (level_available(l)) best = l;
    }
    return best;
}

level level_for(const char* env_value) noexcept {
    if (env_value != nullptr) {
        for (const level l : kAllLevels) {
            if (std::strcmp(env_value, level_name(l)) == 0 && level_available(l)) return l;
        }
    }
    return best_level();
}

namespace {

// The level in use, -1 until the first call chooses it.
constinit std::atomic<std::int32_t> chosen_level{-1};

}  // namespace

level active_level() noexcept {
    std::int32_t l = chosen_level.load(std::memory_order_relaxed);
    if (l < 0) {
        l = static_cast<std::int32_t>(level_for(std::getenv("KAVOMAD2_SIMD")));
        // Relaxed order is enough, since the number stands alone and publishes no other data.
        chosen_level.store(l, std::memory_order_relaxed);
    }
    return static_cast<level>(l);
}

}  // namespace kavomad2::simd
