/*
 * Chooses the kernel level and remembers it. On its first call active_level hands the environment
 * value to level_for, which falls back to best_level. Both ask level_available, so a level it
 * rejects is not chosen.
 */
#include "common/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kavomad2::simd {

const char* level_name(level l) noexcept {
    switch (l) {
        case level::scalar: return "scalar";
        case level::mmx: return "mmx";
        case level::sse2: return "sse2";
        case level::avx2: return "avx2";
    }
    return "scalar";
}

bool level_available(level l) noexcept {
    switch (l) {
        case level::scalar: return true;
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case level::mmx: return __builtin_cpu_supports("mmx");
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case level::sse2: return true;  // part of x86-64
        // The AVX2 level also runs read_codes16_bmi2, so AVX2 alone is not enough.
        case level::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#endif
        // Levels without a case in this build end here.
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
