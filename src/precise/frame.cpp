#include "precise/frame.hpp"

#include "layer1/layer1.hpp"
#include "layer2/samples.hpp"
#include "precise/fp_scope.hpp"

namespace kavomad2::precise {

void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept {
    const std::int32_t position = (ps.position - 64) & 1023;
    ps.position = position;
    k.matrix_set(set[0], ps.ring[0] + position);
    if (channels == 2) {
        k.matrix_set(set[1], ps.ring[1] + position);
        k.window_set_pair(ps.ring[0], ps.ring[1], position, out);
    } else {
        k.window_set(ps.ring[0], position, out);
    }
}

void decode_layer1(const kernels& k, precise_state& ps, const channel_rows& bit_alloc,
                   const three_parts& scale_index, const decoder_state& state, bitstream::bit_reader& br,
                   std::int16_t* out) noexcept {
    const precise_fp_scope scope(k.uses_sse);
    three_parts codes;
    float_sets sets;
    const std::int32_t channels = state.channels;
    for (int s = 0; s < 12; ++s) {
        layer1::read_l1_samples(codes, bit_alloc, state, br);
        requantize_l1(codes, bit_alloc, scale_index, channels, sets);
        synthesize_set(k, ps, sets[0], channels, out);
        out += 32 * channels;
    }
}

void decode_layer2(const kernels& k, precise_state& ps, const channel_rows& bit_alloc,
                   const three_parts& scale_index, const decoder_state& state, bitstream::bit_reader& br,
                   std::int16_t* out) noexcept {
    const precise_fp_scope scope(k.uses_sse);
    three_parts codes;
    float_sets sets;
    const std::int32_t channels = state.channels;
    for (int g = 0; g < 12; ++g) {
        layer2::read_l2_samples(codes, bit_alloc, state, br);
        requantize_l2(codes, bit_alloc, state.requant_desc, scale_index[g >> 2], channels, state.sblimit, sets);
        for (const auto& set : sets) {
            synthesize_set(k, ps, set, channels, out);
            out += 32 * channels;
        }
    }
}

}  // namespace kavomad2::precise
