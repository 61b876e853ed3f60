// Frame header: the twenty bits after the sync word, their faults, the
// joint-stereo bound and the frame lengths.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.hpp"
#include "kavomad2.h"

namespace kavomad2::bitstream {

// Reads id .. emphasis (the reader stands just past the 12 sync bits).
void read_header_fields(frame_header& h, bit_reader& br) noexcept;

// 0 for a usable header, else the OR of the HDR_ERR_* flags.
std::int32_t header_fault_flags(const frame_header& h) noexcept;

// First subband coded jointly, by layer (1..3) and mode extension (0..3);
// kNoJointBound (every subband coded per channel) for anything out of range,
// which the decoder never asks for.
inline constexpr std::int32_t kNoJointBound = 32;
std::int32_t js_bound(std::int32_t layer, std::int32_t mode_extension) noexcept;

// Bitrate in kbit/s of a layer (1 or 2) and bitrate index 0..14.
std::int32_t bitrate_kbps(std::int32_t layer, std::int32_t bitrate_index) noexcept;

// Frame length in bytes without padding: rounded (for the presence check) and
// truncated (for the result and the input advance).  Layer 1 or 2, valid
// bitrate index 0..14 and sampling frequency 0..2.
std::int32_t nominal_length(const frame_header& h) noexcept;
std::int32_t frame_length(const frame_header& h) noexcept;
// Bytes of the padding slot when padding_bit is set.
std::int32_t padding_length(const frame_header& h) noexcept;

// STATUS_NEED_DATA when fewer than nominal_length bytes begin at the sync word
// (the reader stands just past the 4 header bytes), else 0.
std::int32_t check_frame_present(const frame_header& h, const bit_reader& br) noexcept;

}  // namespace kavomad2::bitstream
