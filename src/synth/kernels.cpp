/*
 * Supplies the scalar kernel record, one constant shared by its callers.
 */
#include "synth/kernels.hpp"

namespace kavomad2::synth {

const kernels& scalar_kernels() noexcept {
    static constexpr kernels k{"scalar", &matrix_set, &window_set, &window_set_interleaved};
    return k;
}

}  // namespace kavomad2::synth
