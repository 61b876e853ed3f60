/*
 * Each set steps the ring position back by 64 modulo 1024, matrixes 64 values into the ring there,
 * then windows the ring at that position into 32 PCM samples per channel. The position and the
 * rings live in the decoder state and carry over between calls, so sets must arrive in stream
 * order.
 */
#include "synth/synthesize.hpp"

namespace kavomad2::synth {

void synthesize_pairs(const kernels& k, const std::int16_t* samples, std::int32_t sets, std::int16_t* out,
                      std::int32_t sblimit, decoder_state& state) noexcept {
    for (std::int32_t s = 0; s < sets; ++s, samples += 64, out += 64) {
        // The mask wraps a negative step: 0 - 64 becomes 960, where the 64 new values end exactly
        // at 1024.
        state.synth_offset = (state.synth_offset - 64) & 1023;
        const std::int32_t o = state.synth_offset;
        // matrixing of one ring neither reads nor writes the other, so both come first
        k.matrix_set_pair(samples, samples + 32, state.synth_buffer[0] + o, state.synth_buffer[1] + o, sblimit);
        k.window_set_pair(state.synth_buffer[0], state.synth_buffer[1], out, o, state.pcm_stage);
    }
}

void synthesize_mono_pair(const kernels& k, const std::int16_t* samples0, const std::int16_t* samples1,
                          std::int16_t* out, std::int32_t sblimit, decoder_state& state) noexcept {
    const std::int32_t o0 = (state.synth_offset - 64) & 1023;
    const std::int32_t o1 = (o0 - 64) & 1023;
    std::int16_t* ring = state.synth_buffer[0];
    alignas(32) std::int16_t later[64];
    // the second set's values wait in later until the first set is windowed
    k.matrix_set_pair(samples0, samples1, ring + o0, later, sblimit);
    k.window_set_two(ring, later, out, o0);
    // Stored once for both sets: from 128, o0 is 64 and o1 is 0.
    state.synth_offset = o1;
}

void synthesize_set(const std::int16_t* samples, std::int32_t channel, std::int16_t* out, std::int32_t sblimit,
                    std::int32_t two_channels, decoder_state& state) noexcept {
    if (channel == 0) state.synth_offset = (state.synth_offset - 64) & 1023;
    const std::int32_t o = state.synth_offset;
    std::int16_t* ring = state.synth_buffer[channel & 1];
    matrix_set(samples, ring + o, sblimit);
    if (two_channels == 0) {
        window_set(ring, out, o);
    } else if (channel == 0) {
        // Nothing reaches out yet; channel 1's call interleaves these staged samples with its own,
        // so channel 0 must come first.
        window_set(ring, state.pcm_stage, o);
    } else {
        window_set_interleaved(ring, out, o, state.pcm_stage);
    }
}

}  // namespace kavomad2::synth
