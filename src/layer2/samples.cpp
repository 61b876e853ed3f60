/*
 * Reads the code words of one granule from the bit stream and splits grouped ones into three
 * sample codes. Reading first stores a grouped word in the first sample's slot and notes its
 * degrouping row; a second pass then expands it in place. The bit reader moves through the
 * subbands in order, so granules must be read in stream order.
 */
#include "layer2/samples.hpp"

#include "common/fixed_point.hpp"

namespace kavomad2::layer2 {

using bitstream::br_get_bits;

// With n = 3 and v = 17, q is 1, r is 8 and t is 2, giving samples 2, 2, 1, since 2 + 3 * 2 + 9 *
// 1 = 17. The remainder uses q before its reduction.
void degroup(std::int32_t v, const degroup_row& row, std::int32_t (&samples)[3]) noexcept {
    const auto v16 = static_cast<std::int16_t>(v);
    const std::int16_t q = fx::mulhi16(v16, row.recip_n2);            // v div n^2, for v < n^3
    samples[2] = q >= row.n ? q - row.n : q;                          // forbidden codes only
    const std::int16_t r = fx::wrap16(v16 - fx::mullo16(q, row.n2));  // v mod n^2
    const std::int16_t t = fx::mulhi16(r, row.recip_n);               // r div n
    samples[1] = static_cast<std::uint16_t>(t);
    samples[0] = static_cast<std::uint16_t>(fx::wrap16(r - fx::mullo16(t, row.n)));  // r mod n
}

// Row numbers start at 1, so 0 can mean an ungrouped or empty lane, which is left alone. The split
// overwrites its own input and must therefore run once per granule.
void degroup_granule(three_parts& sample_codes, const group_rows& groups, std::int32_t channels) noexcept {
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int g = groups[ch][sb];
            if (g == 0) continue;
            std::int32_t s[3];
            degroup(sample_codes[0][ch][sb], degroup_table[static_cast<std::size_t>(g - 1)], s);
            for (int i = 0; i < 3; ++i) sample_codes[i][ch][sb] = s[i];
        }
    }
}

void read_l2_codes(three_parts& sample_codes, group_rows& groups, const channel_rows& bit_alloc,
                   const decoder_state& state, bitstream::bit_reader& br) noexcept {
    const alloc_entry* table = state.alloc_table;
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    const int bound = state.joint_bound;
    for (int sb = 0; sb < sblimit; ++sb) {
        // From the bound upward the stream carries one set of codes for both channels.
        const int coded = sb < bound ? channels : 1;
        for (int ch = 0; ch < coded; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb];
            std::int32_t s[3] = {0, 0, 0};
            std::uint8_t g = 0;
            if (a != 0) {
                const alloc_entry& e = table[sb * 16 + a];
                if (e.code_words == 3) {
                    s[0] = br_get_bits(br, e.code_bits);
                    s[1] = br_get_bits(br, e.code_bits);
                    s[2] = br_get_bits(br, e.code_bits);
                } else {
                    s[0] = br_get_bits(br, e.code_bits);
                    g = static_cast<std::uint8_t>(e.levels == 3 ? 1 : e.levels == 5 ? 2 : 3);
                }
            }
            for (int i = 0; i < 3; ++i) sample_codes[i][ch][sb] = s[i];
            groups[ch][sb] = g;
        }
        // The copy precedes degrouping, so channel 1 needs the row number as well as the raw word
        // to be split the same way.
        if (channels == 2 && sb >= bound) {
            for (int i = 0; i < 3; ++i) sample_codes[i][1][sb] = sample_codes[i][0][sb];
            groups[1][sb] = groups[0][sb];
        }
    }
    // The degrouping pass scans all 32 subbands, so the rows above sblimit must be cleared too.
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < 3; ++i) sample_codes[i][ch][sb] = 0;
            groups[ch][sb] = 0;
        }
    }
}

void read_l2_samples(three_parts& sample_codes, const channel_rows& bit_alloc, const decoder_state& state,
                     bitstream::bit_reader& br) noexcept {
    // Left uninitialized because the read below fills every row of the channels that degrouping
    // visits.
    group_rows groups;
    read_l2_codes(sample_codes, groups, bit_alloc, state, br);
    degroup_granule(sample_codes, groups, state.channels);
}

}  // namespace kavomad2::layer2
