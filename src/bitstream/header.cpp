/*
 * Unpacks the header bits into a frame_header, judges the result and derives frame sizes from it.
 * read_header_fields stores what it reads without rejecting anything; header_fault_flags must then
 * pass the header before the length functions are used. The only state changed is the caller's
 * header and reader.
 */
#include "bitstream/header.hpp"

#include "bitstream/header_facts.hpp"

#include <array>

namespace kavomad2::bitstream {
namespace {

// Joint-stereo bound by [layer - 1][mode_extension].
constexpr std::array<std::array<std::int32_t, 4>, 3> kJsBound{{
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
}};

// The contract's header facts: MPEG-1 (its headers have id 1 once judged),
// a reserved sampling frequency read as 0 (such a header is rejected first).
std::int32_t rate_hz(const frame_header& h) noexcept {
    const std::int32_t fs = h.sampling_frequency;
    return facts::sample_rate_hz(1, fs >= 0 && fs < 3 ? fs : 0);
}

}  // namespace

// Each read starts where the last one ended, so the order is fixed. The 20 bits complete the 4
// header bytes that check_frame_present subtracts.
void read_header_fields(frame_header& h, bit_reader& br) noexcept {
    // header, after syncword
    h.id = br_get_bit(br);
    // Codes 3, 2 and 1 give layers 1, 2 and 3; the reserved code 0 gives 4, which
    // header_fault_flags rejects.
    h.layer = 4 - br_get_bits(br, 2);
    h.crc_present = br_get_bit(br) ^ 1;  // protection_bit 0 means a CRC word follows
    h.bitrate_index = br_get_bits(br, 4);
    h.sampling_frequency = br_get_bits(br, 2);
    h.padding_bit = br_get_bit(br);
    h.private_bit = br_get_bit(br);
    h.mode = br_get_bits(br, 2);
    h.mode_extension = br_get_bits(br, 2);
    h.copyright = br_get_bit(br);
    h.original = br_get_bit(br);
    h.emphasis = br_get_bits(br, 2);
}

std::int32_t header_fault_flags(const frame_header& h) noexcept {
    std::int32_t flags = 0;
    if (h.id != 1) flags |= HDR_ERR_ID;
    if (h.layer != 1 && h.layer != 2) flags |= HDR_ERR_LAYER;
    if (h.bitrate_index == 15) flags |= HDR_ERR_BITRATE;
    if (h.sampling_frequency == 3) flags |= HDR_ERR_SAMPLERATE;
    if (h.layer == 2) {
        // Layer II bitrate restrictions by mode.
        const bool mono = h.mode == 3;
        const std::int32_t i = h.bitrate_index;
        // Mono may not use 224 kbit/s and up; the other modes may not use 32, 48, 56 or 80. Index
        // 15 in mono sets this flag as well as HDR_ERR_BITRATE.
        if ((mono && i >= 11) || (!mono && (i == 1 || i == 2 || i == 3 || i == 5))) {
            flags |= HDR_ERR_MODE_BITRATE;
        }
    }
    return flags;
}

std::int32_t js_bound(std::int32_t layer, std::int32_t mode_extension) noexcept {
    // Keeps both table indices in range.
    if (layer < 1 || layer > 3 || mode_extension < 0 || mode_extension > 3) return kNoJointBound;
    return kJsBound[static_cast<std::size_t>(layer - 1)][static_cast<std::size_t>(mode_extension)];
}

std::int32_t bitrate_kbps(std::int32_t layer, std::int32_t bitrate_index) noexcept {
    return facts::bitrate_kbps(1, layer, bitrate_index);
}

std::int32_t nominal_length(const frame_header& h) noexcept {
    // Rounding can exceed frame_length: Layer II at 128 kbit/s and 44100 Hz gives 418 here, 417
    // there.
    return rounded_frame_bytes(h.layer, bitrate_kbps(h.layer, h.bitrate_index), rate_hz(h));
}

std::int32_t frame_length(const frame_header& h) noexcept {
    return facts::unpadded_frame_bytes(h.layer, bitrate_kbps(h.layer, h.bitrate_index), rate_hz(h));
}

std::int32_t padding_length(const frame_header& h) noexcept { return h.padding_bit ? facts::slot_bytes(h.layer) : 0; }

std::int32_t check_frame_present(const frame_header& h, const bit_reader& br) noexcept {
    // For a nominal length of 418, at least 414 bytes must remain.
    return br_bytes_left(br) < nominal_length(h) - 4 ? STATUS_NEED_DATA : 0;
}

}  // namespace kavomad2::bitstream
