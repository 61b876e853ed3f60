// Choice of the kernels in use, made once.
#include "synth/kernels.hpp"

namespace kavomad2::synth {

const kernels& active_kernels() noexcept {
    return scalar_kernels();
}

}  // namespace kavomad2::synth
