// The precise path's own synthesis history, kept beside (never inside) the
// contract's decoder_state, and the output it is asked for.
#pragma once

#include <cstdint>

namespace kavomad2::precise {

// The output of the precise path: a sample format and a channel selection
// (the values of KAVOMAD2X_FORMAT_* and KAVOMAD2X_MONO_*, kavomad2x.h).
inline constexpr std::int32_t kFormatS16 = 0, kFormatS24 = 1, kFormatS32 = 2, kFormatF32 = 3, kFormatS24In32 = 4;
inline constexpr std::int32_t kMonoNone = 0, kMonoLeft = 1, kMonoRight = 2, kMonoMix = 3;
constexpr std::int32_t format_bytes(std::int32_t format) noexcept {
    return format == kFormatS16 ? 2 : format == kFormatS24 ? 3 : 4;
}

// The rings of the two arithmetics share their place: 16-bit output keeps
// two rings of matrixed values in single precision, laid out as the 16-bit
// rings are (the newest 64 values of a channel start at `position`, a
// multiple of 64 moved down by 64 before each set and shared by both
// channels, the value n places older at (position + n) mod 1024); the wider
// formats keep two rings of 16 blocks of 32 doubles (precise/wide_tables.hpp),
// the newest block position / 64.  `wide` says which the rings hold.  No
// alignment is needed (the kernels load and store unaligned), so the record
// fits any host record aligned for a double; at a 64-byte boundary (as the
// extended state places it) no vector access of the rings straddles a cache
// line.
struct precise_state {
    union {
        float ring[2][1024];
        double wide_ring[2][16 * 32 + 4];
    };
    std::int32_t position;
    std::int32_t wide;    // 1: the rings hold wide_ring
    std::int32_t format;  // of the next frames' PCM (kFormat*); set by the interface before a frame
    std::int32_t mono;    // kMono*
};

// Silence in both rings (of the arithmetic `wide` names) and the position of
// a fresh decoder; the output is kept.
inline void clear_rings(precise_state& s, std::int32_t wide) noexcept {
    if (wide != 0) {
        for (auto& ring : s.wide_ring) {
            for (double& v : ring) v = 0.0;
        }
    } else {
        for (auto& ring : s.ring) {
            for (float& v : ring) v = 0.0f;
        }
    }
    s.wide = wide;
    s.position = 64;
}

// A fresh decoder: silence, 16-bit output of both channels.
inline void reset(precise_state& s) noexcept {
    clear_rings(s, 0);
    s.format = kFormatS16;
    s.mono = kMonoNone;
}

}  // namespace kavomad2::precise
