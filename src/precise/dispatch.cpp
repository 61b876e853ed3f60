// The precise kernels of each level.
#include "precise/kernels.hpp"

#if defined(KAVOMAD2_PRECISE_X86)
#include "precise/x86/kernels_x86.hpp"
#endif

namespace kavomad2::precise {

// Supplies each level's kernels as a constant table of function pointers. The tables have static
// storage, so what is returned stays valid and is not the caller's to free.
const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &matrix_set, &window_set, &window_set_pair, false};
    return k;
}

const kernels* kernels_for(simd::level l) noexcept {
    // Checked before any table is chosen, so a caller must be ready for null.
    if (!simd::level_available(l)) return nullptr;
    switch (l) {
        case simd::level::scalar: return &scalar_kernels();
#if defined(KAVOMAD2_PRECISE_X86)
        case simd::level::sse2: {
            static constexpr kernels k{"sse2", &x86::matrix_set_sse2, &x86::window_set_sse2,
                                       &x86::window_set_pair_sse2, true};
            return &k;
        }
        case simd::level::avx2: {
            static constexpr kernels k{"avx2", &x86::matrix_set_avx2, &x86::window_set_avx2,
                                       &x86::window_set_pair_avx2, true};
            return &k;
        }
#endif
        // Without KAVOMAD2_PRECISE_X86 the sse2 and avx2 levels also land here, even when
        // available.
        default: return nullptr;
    }
}

}  // namespace kavomad2::precise
