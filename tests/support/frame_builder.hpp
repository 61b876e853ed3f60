// Writes frame headers for hand-built test frames; the caller appends the
// fields of the audio data with put() and pads the frame to its length.
#pragma once

#include <cstdint>
#include <vector>

#include "support/bit_writer.hpp"

namespace kavomad2::test {

struct header_fields {
    int id = 1;
    int layer = 2;  // 1 or 2 (written as the code 4 - layer)
    int crc_present = 0;
    int bitrate_index = 8;
    int sampling_frequency = 0;
    int padding_bit = 0;
    int private_bit = 0;
    int mode = 0;
    int mode_extension = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
};

// Sync word and the twenty header bits.
inline bit_writer& put_header(bit_writer& w, const header_fields& h) {
    w.put(0xFFF, 12)
        .put(static_cast<std::uint32_t>(h.id), 1)
        .put(static_cast<std::uint32_t>(4 - h.layer) & 3u, 2)
        .put(h.crc_present ? 0u : 1u, 1)
        .put(static_cast<std::uint32_t>(h.bitrate_index), 4)
        .put(static_cast<std::uint32_t>(h.sampling_frequency), 2)
        .put(static_cast<std::uint32_t>(h.padding_bit), 1)
        .put(static_cast<std::uint32_t>(h.private_bit), 1)
        .put(static_cast<std::uint32_t>(h.mode), 2)
        .put(static_cast<std::uint32_t>(h.mode_extension), 2)
        .put(static_cast<std::uint32_t>(h.copyright), 1)
        .put(static_cast<std::uint32_t>(h.original), 1)
        .put(static_cast<std::uint32_t>(h.emphasis), 2);
    return w;
}

}  // namespace kavomad2::test
