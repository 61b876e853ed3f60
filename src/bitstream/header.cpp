#include "bitstream/header.hpp"

#include <array>

namespace kavomad2::bitstream {
namespace {

// ISO/IEC 11172-3, bitrate_index of the audio header, kbit/s; [layer - 1][index].
constexpr std::array<std::array<std::int32_t, 15>, 2> kBitrates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
}};

// Sampling frequencies in units of 100 Hz, by sampling_frequency 0..2.
constexpr std::array<std::int32_t, 3> kRate100Hz{441, 480, 320};

// Joint-stereo bound by [layer - 1][mode_extension].
constexpr std::array<std::array<std::int32_t, 4>, 3> kJsBound{{
    {4, 8, 12, 16},
    {4, 8, 12, 16},
    {0, 4, 8, 16},
}};

// Length in units of the layer's slot (4 bytes Layer I, 1 byte Layer II) as a
// fraction num / den: factor x bitrate / fs, with fs in 100 Hz units.
struct slots {
    std::int32_t num;
    std::int32_t den;
};

slots frame_slots(const frame_header& h) noexcept {
    const std::int32_t factor = h.layer == 1 ? 12 : 144;
    const auto fs = static_cast<std::size_t>(h.sampling_frequency);
    return {factor * bitrate_kbps(h.layer, h.bitrate_index) * 10, kRate100Hz[fs < 3 ? fs : 0]};
}

std::int32_t slot_bytes(const frame_header& h) noexcept { return h.layer == 1 ? 4 : 1; }

}  // namespace

void read_header_fields(frame_header& h, bit_reader& br) noexcept {
    // header, after syncword
    h.id = br_get_bit(br);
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
        if ((mono && i >= 11) || (!mono && (i == 1 || i == 2 || i == 3 || i == 5))) {
            flags |= HDR_ERR_MODE_BITRATE;
        }
    }
    return flags;
}

std::int32_t js_bound(std::int32_t layer, std::int32_t mode_extension) noexcept {
    if (layer < 1 || layer > 3 || mode_extension < 0 || mode_extension > 3) return kNoJointBound;
    return kJsBound[static_cast<std::size_t>(layer - 1)][static_cast<std::size_t>(mode_extension)];
}

std::int32_t bitrate_kbps(std::int32_t layer, std::int32_t bitrate_index) noexcept {
    if (layer < 1 || layer > 2 || bitrate_index < 0 || bitrate_index > 14) return 0;
    return kBitrates[static_cast<std::size_t>(layer - 1)][static_cast<std::size_t>(bitrate_index)];
}

std::int32_t nominal_length(const frame_header& h) noexcept {
    const slots s = frame_slots(h);
    // round(x) = trunc(x + 1/2) = (2 num + den) div (2 den)
    return slot_bytes(h) * ((2 * s.num + s.den) / (2 * s.den));
}

std::int32_t frame_length(const frame_header& h) noexcept {
    const slots s = frame_slots(h);
    return slot_bytes(h) * (s.num / s.den);
}

std::int32_t padding_length(const frame_header& h) noexcept { return h.padding_bit ? slot_bytes(h) : 0; }

std::int32_t check_frame_present(const frame_header& h, const bit_reader& br) noexcept {
    return br_bytes_left(br) < nominal_length(h) - 4 ? STATUS_NEED_DATA : 0;
}

}  // namespace kavomad2::bitstream
