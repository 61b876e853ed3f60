// The precise path's own synthesis history, kept beside (never inside) the
// contract's decoder_state.
#pragma once

#include <cstdint>

namespace kavomad2::precise {

// Two rings of matrixed values in single precision, laid out as the 16-bit
// rings are: the newest 64 values of a channel start at `position` (a
// multiple of 64, moved down by 64 before each set and shared by both
// channels), the value n places older at (position + n) mod 1024.  No
// alignment is needed (the kernels load and store unaligned), so the record
// fits any host record aligned for a float; at a 64-byte boundary (as the
// extended state places it) no vector access of the rings straddles a cache
// line.
struct precise_state {
    float ring[2][1024];
    std::int32_t position;
};

// Silence in both rings and the position of a fresh decoder.
inline void reset(precise_state& s) noexcept {
    for (auto& ring : s.ring) {
        for (float& v : ring) v = 0.0f;
    }
    s.position = 64;
}

}  // namespace kavomad2::precise
