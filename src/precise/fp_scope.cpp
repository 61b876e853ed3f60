#include "precise/fp_scope.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#elif !defined(__i386__)
#include <cfenv>
#endif

namespace kavomad2::precise {

namespace {
constexpr std::uint32_t kMxcsrDefaults = 0x1F80;  // round to nearest, exceptions masked, no FTZ or DAZ
}  // namespace

// Out of line on purpose: at a call boundary the x87 register stack is empty,
// so restoring the saved environment (with its tag word) cannot disturb values
// the compiler keeps there.
#if defined(__i386__)

precise_fp_scope::precise_fp_scope(bool sse, bool wide) noexcept : sse_(sse) {
    static_assert(sizeof saved_ >= 28 + 4);
    // 24-bit (53-bit when wide) precision, round to nearest, all exceptions masked
    const std::uint16_t control = wide ? 0x027F : 0x007F;
    asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(saved_) : "m"(control) : "memory");
    if (sse_) {
        std::uint32_t csr;
        asm volatile("stmxcsr %0" : "=m"(csr));
        std::memcpy(saved_ + 28, &csr, sizeof csr);
        asm volatile("ldmxcsr %0" : : "m"(kMxcsrDefaults));
    }
}

precise_fp_scope::~precise_fp_scope() {
    if (sse_) {
        std::uint32_t csr;
        std::memcpy(&csr, saved_ + 28, sizeof csr);
        asm volatile("ldmxcsr %0" : : "m"(csr));
    }
    asm volatile("fnclex\n\tfldenv %0" : : "m"(saved_) : "memory");
}

#elif defined(__x86_64__) || defined(_M_X64)

precise_fp_scope::precise_fp_scope(bool sse, bool) noexcept : sse_(sse) {
    const std::uint32_t csr = _mm_getcsr();
    std::memcpy(saved_, &csr, sizeof csr);
    _mm_setcsr(kMxcsrDefaults);
}

precise_fp_scope::~precise_fp_scope() {
    std::uint32_t csr;
    std::memcpy(&csr, saved_, sizeof csr);
    _mm_setcsr(csr);
}

#else

precise_fp_scope::precise_fp_scope(bool sse, bool) noexcept : sse_(sse) {
    static_assert(sizeof(std::fenv_t) <= sizeof saved_);
    std::fenv_t env;
    std::feholdexcept(&env);
    std::memcpy(saved_, &env, sizeof env);
    std::fesetround(FE_TONEAREST);
}

precise_fp_scope::~precise_fp_scope() {
    std::fenv_t env;
    std::memcpy(&env, saved_, sizeof env);
    std::fesetenv(&env);
}

#endif

}  // namespace kavomad2::precise
