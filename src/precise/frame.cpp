#include "precise/frame.hpp"

#include <cstring>

#include "layer1/layer1.hpp"
#include "layer2/granule.hpp"
#include "layer2/samples.hpp"
#include "precise/fp_scope.hpp"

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

void decode_layer1(const dsp& k, precise_state& ps, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    const precise_fp_scope scope(k.precise.uses_sse);
    const std::int32_t channels = state.channels;
    // the code positions of a set planned once as lanes, as the 16-bit path
    // plans them (read_l1_samples and requantize_l1 are the reference forms)
    layer1::set_lanes lanes;
    k.layer1.plan_lanes(lanes, bit_alloc, scale_index, state);
    float factors[64];
    plan_factors_l1(factors, bit_alloc, scale_index, channels);
    float_sets sets;
    for (int s = 0; s < 12; ++s) {
        requantize_l1_set(lanes, factors, br, sets);
        synthesize_set(k.precise, ps, sets[0], channels, out);
        out += 32 * channels;
    }
}

void decode_layer2(const dsp& k, precise_state& ps, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    const precise_fp_scope scope(k.precise.uses_sse);
    const std::int32_t channels = state.channels;
    // the code words of all twelve granules planned once, read as the 16-bit
    // path reads them (read_l2_samples and requantize_l2 are the reference forms)
    bitstream::placed_reads reads;
    layer2::granule_plan plan;
    if (k.layer2.plan_frame(reads, plan, bit_alloc, scale_index, state, 32)) {
        lane_factors factors;
        plan_factors(factors, plan, bit_alloc, scale_index, state.requant_desc, state.sblimit);
        // the rows of the blocks in use start as zeros, since only the coded
        // elements are read into them; so do the sets, whose elements outside
        // the blocks stay zero
        alignas(32) layer2::granule_codes codes;
        for (auto& row : codes) std::memset(row, 0, 32 * static_cast<std::size_t>(plan.block_count));
        alignas(32) float_sets sets{};
        for (int g = 0; g < 12; ++g) {
            k.layer2.read_codes16(codes, reads, br);
            k.precise.requantize_granule(codes, plan, factors[g >> 2], &sets[0][0][0]);
            for (const auto& set : sets) {
                synthesize_set(k.precise, ps, set, channels, out);
                out += 32 * channels;
            }
        }
        return;
    }
    three_parts codes;
    float_sets sets;
    for (int g = 0; g < 12; ++g) {
        layer2::read_l2_samples(codes, bit_alloc, state, br);
        requantize_l2(codes, bit_alloc, state.requant_desc, scale_index[g >> 2], channels, state.sblimit, sets);
        for (const auto& set : sets) {
            synthesize_set(k.precise, ps, set, channels, out);
            out += 32 * channels;
        }
    }
}

}  // namespace kavomad2::precise
