// The precise synthesis of a set: the filterbank step of the precise back end,
// through the precise kernels of the level in use, into the precise history.
#pragma once

#include <cstdint>

#include "precise/kernels.hpp"
#include "precise/state.hpp"

namespace kavomad2::precise {

// One set of both channels (channels 2, out[0..63] interleaved) or of
// channel 0 (channels 1, out[0..31]), [channel][subband]: the ring position
// moves down by 64, the set is matrixed into each channel's ring there and
// the rings are windowed.  16-bit output of every channel (single-precision rings).
void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept;

// The same for any output of ps (format and channel selection), the set's
// samples each times its scale (wide formats: set holds t x 2^-15 exactly, as
// the kernels make it with wide::unit_factor_table, and scale the factors of
// wide::scale_table; 16-bit output ignores scale): the PCM of the set at out,
// returning the end of what was written.  The rings must hold the arithmetic
// of the format (ps.wide == (ps.format != kFormatS16)).  Both channels are
// matrixed whatever the selection, so that it may change at any frame.
std::uint8_t* synthesize_set_to(const kernels& k, precise_state& ps, const float (&set)[2][32],
                                const double (&scale)[2][32], std::int32_t channels, std::uint8_t* out) noexcept;

}  // namespace kavomad2::precise
