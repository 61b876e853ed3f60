// Initialisation, release and the frame driver, as namespaced C++ behind the
// exported C functions.
#pragma once

#include <cstdint>

#include "kavomad2.h"
#include "precise/state.hpp"

namespace kavomad2::api {

std::int32_t init(decoder_state& state, frame_header* header) noexcept;
void exit(decoder_state& state) noexcept;

// One decode call: finds the next frame in io's input, decodes it into
// io.output and reports the outcome in io.
std::int32_t decode_frame(decode_io& io, decoder_state& state) noexcept;

// decode_frame with the precise path: the same header, CRC, allocation and
// scale-factor stages and the same outcomes (status, input, output_bytes,
// bits_used, the return value), but the samples requantized and synthesized
// in single precision into the history of `precise` (precise/state.hpp; reset
// it before the first frame of a stream).  The state's own 16-bit synthesis
// history (synth_buffer, synth_offset, pcm_stage) is neither read nor written.
std::int32_t decode_frame_precise(decode_io& io, decoder_state& state, precise::precise_state& precise) noexcept;

// Sets mode, channels, sblimit and joint_bound from the registered header;
// KAVOMAD2_STATUS_NO_MEMORY when the Layer II allocation table cannot be allocated.
std::int32_t set_frame_params(decoder_state& state) noexcept;

// Bytes from a sync word that a frame may read, at most: the largest Layer II
// frame's syntax (35996 bits) plus the look-ahead of a 4-byte load.
inline constexpr std::int32_t kFrameReadLimit = 4608;

}  // namespace kavomad2::api
