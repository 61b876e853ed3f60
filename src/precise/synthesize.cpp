#include "precise/synthesize.hpp"

namespace kavomad2::precise {

void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept {
    const std::int32_t position = (ps.position - 64) & 1023;
    ps.position = position;
    if (channels == 2) {
        // matrixing of one ring neither reads nor writes the other, so both go at once
        k.matrix_set_pair(set[0], set[1], ps.ring[0] + position, ps.ring[1] + position);
        k.window_set_pair(ps.ring[0], ps.ring[1], position, out);
    } else {
        k.matrix_set(set[0], ps.ring[0] + position);
        k.window_set(ps.ring[0], position, out);
    }
}

}  // namespace kavomad2::precise
