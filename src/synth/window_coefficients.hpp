#pragma once

#include <array>

namespace kavomad2::synth {

// D[i] of the synthesis window, i = 0..511.
extern const std::array<double, 512> synthesis_window;

}  // namespace kavomad2::synth
