// The lanes of a Layer I set, planned once per frame: what the Layer I stage
// plans (layer1/set_lanes.hpp, with the arithmetic of a lane) and both
// arithmetic back ends read.
#pragma once

#include <cstdint>

namespace kavomad2::layer1 {

struct set_lanes {
    alignas(32) std::int32_t start[64];  // [32 x channel + subband]
    alignas(32) std::int32_t mask[64];
    alignas(32) std::int32_t bias[64];    // D - 32768
    alignas(32) std::int32_t factor[64];  // T
    alignas(32) std::int32_t shift[64];   // 14 or 21
    std::int32_t lanes;                   // 32 (one channel) or 64
    std::int32_t total_bits;              // of one set
};

}  // namespace kavomad2::layer1
