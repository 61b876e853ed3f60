// Choice of the Layer I requantization kernel in use, made once.
#include "layer1/kernels.hpp"
#include "layer1/layer1.hpp"


namespace kavomad2::layer1 {

const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &requantize_l1};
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

}  // namespace kavomad2::layer1
