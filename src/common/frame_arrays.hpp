// Per-frame arrays shared by the layer decoders and the frame driver.
#pragma once

#include <cstdint>

namespace kavomad2 {

using channel_rows = std::int32_t[2][32];      // [channel][subband]
using three_parts = std::int32_t[3][2][32];    // [part or sample][channel][subband]
using sample_sets = std::int16_t[3 * 2 * 32];  // [set][channel][subband], set s at 64 s, channel 1 at +32

}  // namespace kavomad2
