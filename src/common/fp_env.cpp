#include "common/fp_env.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#elif !defined(__i386__)
#include <cfenv>
#endif

namespace kavomad2::fp {

// Out of line on purpose: at a call boundary the x87 register stack is empty,
// so restoring the saved environment (with its tag word) cannot disturb values
// the compiler keeps there.
#if defined(__i386__)

table_fp_scope::table_fp_scope() noexcept {
    static_assert(sizeof saved_ >= 28);
    const std::uint16_t defaults = 0x027F;  // 53-bit precision, round to nearest, all exceptions masked
    asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(saved_) : "m"(defaults) : "memory");
}

table_fp_scope::~table_fp_scope() { asm volatile("fnclex\n\tfldenv %0" : : "m"(saved_) : "memory"); }

#elif defined(__x86_64__) || defined(_M_X64)

table_fp_scope::~table_fp_scope() {
    std::uint32_t csr;
    std::memcpy(&csr, saved_, sizeof csr);
    _mm_setcsr(csr);
}

table_fp_scope::table_fp_scope() noexcept {
    const std::uint32_t csr = _mm_getcsr();
    std::memcpy(saved_, &csr, sizeof csr);
    _mm_setcsr(0x1F80);  // round to nearest, all exceptions masked, no flush-to-zero or denormals-are-zero
}

#else

table_fp_scope::table_fp_scope() noexcept {
    static_assert(sizeof(std::fenv_t) <= sizeof saved_);
    std::fenv_t env;
    std::feholdexcept(&env);  // saves, clears the flags, masks the exceptions where it can
    std::memcpy(saved_, &env, sizeof env);
    std::fesetround(FE_TONEAREST);
}

table_fp_scope::~table_fp_scope() {
    std::fenv_t env;
    std::memcpy(&env, saved_, sizeof env);
    std::fesetenv(&env);
}

#endif

}  // namespace kavomad2::fp
