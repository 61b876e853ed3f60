// CRC-16 of the error check: polynomial x^16 + x^15 + x^2 + 1 (0x8005), start
// 0xFFFF, fed most significant bit first, no reflection, no final inversion.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "kavomad2.h"

namespace kavomad2::bitstream {

using alloc_rows = std::int32_t[2][32];  // [channel][subband]

// Reads the 16-bit check word that follows a protected header.
void read_crc_word(std::uint16_t& dest, bit_reader& br) noexcept;

// Feeds the low n bits of value into the accumulator, one bit at a time.  The
// reference form; the cover functions below use a bytewise table instead.
void crc16_feed(std::uint32_t value, std::int32_t n, std::uint16_t& accumulator) noexcept;

// CRC over the header's last 16 bits and the Layer I allocation fields, in
// stream order (one field per subband above the joint-stereo bound).
void crc_cover_layer1(const decoder_state& state, const alloc_rows& bit_alloc, std::uint16_t& dest) noexcept;

// The same for Layer II: allocation fields with their per-subband widths, then
// scfsi of every allocated subband and channel; nothing at or above sblimit.
void crc_cover_layer2(const decoder_state& state, const alloc_rows& bit_alloc, const alloc_rows& scfsi,
                      std::uint16_t& dest) noexcept;

// The same checks computed straight from a frame's bytes (frame at its sync
// word): the header's last 16 bits (bytes 2 and 3), then the `covered` bits
// that follow the check word, from byte 6.  The fields the cover functions
// feed lie there in that order (Layer I: the allocation fields; Layer II: the
// allocation fields, then the scfsi of every allocated subband), so with
// covered = their total width the result is theirs.  Reads bytes 2, 3 and
// 6 .. 6 + ceil(covered / 8) - 1 only.
std::uint16_t crc_of_frame_bits(const std::uint8_t* frame, std::int32_t covered) noexcept;

}  // namespace kavomad2::bitstream
