// Choice of the synthesis kernels in use, made once.
#include "synth/kernels.hpp"


namespace kavomad2::synth {

const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &matrix_set, &window_set, &window_set_interleaved};
    return k;
}

const kernels* kernels_for(simd::level l) noexcept {
    if (!simd::level_available(l)) return nullptr;
    switch (l) {
        case simd::level::scalar: return &scalar_kernels();
        default: return nullptr;
    }
}

const kernels& active_kernels() noexcept {
    static const kernels* const chosen = [] {
        const kernels* k = kernels_for(simd::active_level());
        return k != nullptr ? k : &scalar_kernels();
    }();
    return *chosen;
}

}  // namespace kavomad2::synth
