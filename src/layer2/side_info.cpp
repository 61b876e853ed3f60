#include "layer2/side_info.hpp"

#include <cstdint>

namespace kavomad2::layer2 {

using bitstream::br_get_bits;

void read_l2_allocation(channel_rows& bit_alloc, const decoder_state& state, bitstream::bit_reader& caller) noexcept {
    bitstream::local_reader local(caller);
    bitstream::bit_reader& br = local.r;
    const alloc_entry* table = state.alloc_table;
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    // allocation: below the bound a field per channel, from the bound one shared field
    for (int sb = 0; sb < sblimit; ++sb) {
        const int nbal = table[sb * 16].code_bits;
        if (sb < state.joint_bound) {
            for (int ch = 0; ch < channels; ++ch) bit_alloc[ch][sb] = br_get_bits(br, nbal);
        } else {
            const std::int32_t a = br_get_bits(br, nbal);
            bit_alloc[0][sb] = a;
            bit_alloc[1][sb] = a;
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) bit_alloc[ch][sb] = 0;
    }
}

std::int32_t read_l2_scale_factors(channel_rows& scfsi, const channel_rows& bit_alloc, three_parts& scale_index,
                                   const decoder_state& state, bitstream::bit_reader& caller) noexcept {
    bitstream::local_reader local(caller);
    bitstream::bit_reader& br = local.r;
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    // scale factor selection information
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (bit_alloc[ch][sb] != 0) scfsi[ch][sb] = br_get_bits(br, 2);
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) scfsi[ch][sb] = 0;
    }
    // scale factors, by scfsi: 0 = three, 1 = (x x y), 2 = (x x x), 3 = (x y y).
    // The up to three 6-bit fields are taken from one 18-bit peek, so that the
    // choice is a table lookup and not a branch: the second and third index are
    // the fields at these shifts, and the fields read are these bits.
    constexpr std::uint8_t kShift1[4] = {6, 12, 12, 6};
    constexpr std::uint8_t kShift2[4] = {0, 6, 12, 6};
    constexpr std::uint8_t kBits[4] = {18, 12, 6, 12};
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            std::int32_t p0 = 63, p1 = 63, p2 = 63;
            const bool allocated = bit_alloc[ch][sb] != 0;
            if (allocated) {
                const std::int32_t sel = scfsi[ch][sb] & 3;
                const std::int32_t w = bitstream::br_peek_bits(br, 18);
                p0 = w >> 12;
                p1 = (w >> kShift1[sel]) & 63;
                p2 = (w >> kShift2[sel]) & 63;
                bitstream::br_skip_bits(br, kBits[sel]);
            }
            scale_index[0][ch][sb] = p0;
            scale_index[1][ch][sb] = p1;
            scale_index[2][ch][sb] = p2;
            // index 63 is the only one whose successor has bit 6
            if (allocated && (((p0 + 1) | (p1 + 1) | (p2 + 1)) & 64) != 0) return STATUS_BAD_SCALEFACTOR;
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            scale_index[0][ch][sb] = scale_index[1][ch][sb] = scale_index[2][ch][sb] = 63;
        }
    }
    return 0;
}

}  // namespace kavomad2::layer2
