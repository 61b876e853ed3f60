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

}  // namespace kavomad2::bitstream
