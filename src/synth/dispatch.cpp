// Choice of the synthesis kernels in use, made once.
#include "synth/kernels.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "synth/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
#include "synth/x86/kernels_x86.hpp"
#endif

namespace kavomad2::synth {

// The record is a constant with static storage, so the reference stays valid for the whole program
// and callers may keep it.
const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar",         &matrix_set,      &window_set,     &window_set_interleaved,
                               &window_set_pair, &matrix_set_pair, &window_set_two, true,
                               true};
    return k;
}

#if defined(KAVOMAD2_SIMD_X86_64)
namespace {
// Gives the SSE2 level a matrix_pair_fn by running the one-channel kernel on each channel in turn,
// with the same table and sblimit for both.
void matrix_set_pair_sse2(const std::int16_t* samples0, const std::int16_t* samples1, const std::int16_t* table16,
                          std::int16_t* dest0, std::int16_t* dest1, std::int32_t sblimit) noexcept {
    x86::matrix_set_sse2(samples0, table16, dest0, sblimit);
    x86::matrix_set_sse2(samples1, table16, dest1, sblimit);
}
}  // namespace
#endif

// Returns null when the level cannot be used, so a caller must test the result; otherwise the
// pointer is to a static record that nobody frees.
const kernels* kernels_for(simd::level l) noexcept {
    // Tested before the switch, since a record being compiled in does not mean the level may run
    // here.
    if (!simd::level_available(l)) return nullptr;
    switch (l) {
        case simd::level::scalar: return &scalar_kernels();
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx: {
            // window_set_two_with builds the two-set form from the one-set window: at position 0
            // it fills out[0..31], copies the later values to ring + 960, then windows there into
            // out[32..63].
            static constexpr kernels k{"mmx",
                                       &x86::matrix_set_mmx,
                                       &x86::window_set_mmx,
                                       &x86::window_set_interleaved_mmx,
                                       &x86::window_set_pair_mmx,
                                       &x86::matrix_set_pair_mmx,
                                       &window_set_two_with<&x86::window_set_mmx>,
                                       true,
                                       true};
            return &k;
        }
#endif
#if defined(KAVOMAD2_SIMD_X86_64)
        case simd::level::sse2: {
            static constexpr kernels k{"sse2",
                                       &x86::matrix_set_sse2,
                                       &x86::window_set_sse2,
                                       &x86::window_set_interleaved_sse2,
                                       &x86::window_set_pair_sse2,
                                       &matrix_set_pair_sse2,
                                       &window_set_two_with<&x86::window_set_sse2>,
                                       true,
                                       false};
            return &k;
        }
        case simd::level::avx2: {
            // Unlike SSE2, this level brings its own two-channel matrixing and two-set windowing,
            // so no adapter is needed.
            static constexpr kernels k{"avx2",
                                       &x86::matrix_set_avx2,
                                       &x86::window_set_avx2,
                                       &x86::window_set_interleaved_avx2,
                                       &x86::window_set_pair_avx2,
                                       &x86::matrix_set_pair_avx2,
                                       &x86::window_set_two_avx2,
                                       false,
                                       false};
            return &k;
        }
#endif
        // A level whose case is compiled out also ends here, for example avx2 without
        // KAVOMAD2_SIMD_X86_64.
        default: return nullptr;
    }
}

const kernels& active_kernels() noexcept {
    // Initialized by the first call; concurrent first callers wait for it, and later calls reuse
    // the choice.
    static const kernels& chosen = simd::choose_kernels(&kernels_for, scalar_kernels());
    return chosen;
}

}  // namespace kavomad2::synth
