#include "layer1/layer1.hpp"

#include "layer1/set_lanes.hpp"
#include "common/requant_tables.hpp"

namespace kavomad2::layer1 {

using bitstream::br_get_bits;

// The side-information fields are read as bits counted from the reader's
// byte, so that each load waits for one addition and not for the update of
// the one before (the same bits br_get_bits gives); `done` puts the reader
// after the last field read.
namespace {

struct counted_reader {
    const std::uint8_t* base;
    std::uint32_t bit;

    explicit counted_reader(const bitstream::bit_reader& br) noexcept
        : base(br.position), bit(static_cast<std::uint32_t>(br.bit_offset)) {}
    // n must be 1 to 25: the shift by up to 7 leaves 25 usable bits of the 32 loaded, and n = 0
    // would shift by 32. At bit 13 it loads from byte 1 and shifts by 5. Four bytes are read
    // whatever n is, so the input must be readable a little past the last field.
    std::int32_t peek(int n) const noexcept {
        const std::uint32_t w = bitstream::load_be32(base + (bit >> 3)) << (bit & 7);
        return static_cast<std::int32_t>(w >> (32 - n));
    }
    void done(bitstream::bit_reader& br) const noexcept {
        br.position = base + (bit >> 3);
        br.bit_offset = static_cast<std::int32_t>(bit & 7);
    }
};

}  // namespace

std::int32_t read_l1_allocation(channel_rows& bit_alloc, const decoder_state& state,
                                bitstream::bit_reader& br) noexcept {
    const int channels = state.channels;
    const int bound = state.joint_bound < 32 ? state.joint_bound : 32;
    counted_reader r(br);
    for (int sb = 0; sb < bound; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const std::int32_t a = r.peek(4);
            r.bit += 4;
            bit_alloc[ch][sb] = a;
            if (a == 15) {
                // The reader ends up just behind the offending field. Here the 15 is already
                // stored in bit_alloc, while the shared loop below returns before storing it.
                r.done(br);
                return STATUS_BAD_ALLOC;
            }
        }
    }
    for (int sb = bound; sb < 32; ++sb) {
        const std::int32_t a = r.peek(4);
        r.bit += 4;
        if (a == 15) {
            r.done(br);
            return STATUS_BAD_ALLOC;
        }
        for (int ch = 0; ch < channels; ++ch) bit_alloc[ch][sb] = a;
    }
    r.done(br);
    return 0;
}

std::int32_t read_l1_scale_factors(const channel_rows& bit_alloc, three_parts& scale_index, const decoder_state& state,
                                   bitstream::bit_reader& br, bool* index63) noexcept {
    const int channels = state.channels;
    counted_reader r(br);
    for (int sb = 0; sb < 32; ++sb) {
        // The joint bound plays no part here: subbands that share their codes still have one scale
        // factor per channel.
        for (int ch = 0; ch < channels; ++ch) {
            if (bit_alloc[ch][sb] == 0) {
                scale_index[0][ch][sb] = 63;
                continue;
            }
            const std::int32_t i = r.peek(6);
            r.bit += 6;
            scale_index[0][ch][sb] = i;
            if (i == 63) {
                if (index63 != nullptr) {
                    *index63 = true;
                    continue;
                }
                r.done(br);
                return STATUS_BAD_SCALEFACTOR;
            }
        }
    }
    r.done(br);
    return 0;
}

void read_l1_samples(three_parts& sample_codes, const channel_rows& bit_alloc, const decoder_state& state,
                     bitstream::bit_reader& br) noexcept {
    const int channels = state.channels;
    const int bound = state.joint_bound < 32 ? state.joint_bound : 32;
    for (int sb = 0; sb < bound; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb];
            sample_codes[0][ch][sb] = a == 0 ? 0 : br_get_bits(br, a + 1);
        }
    }
    for (int sb = bound; sb < 32; ++sb) {
        const std::int32_t a = bit_alloc[0][sb];
        // Read once outside the channel loop, because a second read would consume the next
        // subband's bits. An allocation of 0 takes no bits at all.
        const std::int32_t code = a == 0 ? 0 : br_get_bits(br, a + 1);
        for (int ch = 0; ch < channels; ++ch) sample_codes[0][ch][sb] = code;
    }
}

void requantize_l1(const three_parts& sample_codes, const channel_rows& bit_alloc, sample_sets& subband_samples,
                   const decoder_state& state, const three_parts& scale_index) noexcept {
    const int channels = state.channels;
    for (int ch = 0; ch < channels; ++ch) {
        std::int16_t* out = subband_samples + 32 * ch;
        for (int sb = 0; sb < 32; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            if (a == 0) {
                out[sb] = 0;
                continue;
            }
            const std::int32_t q = sample_codes[0][ch][sb];
            const std::int32_t i = scale_index[0][ch][sb] & 63;
            // s''' (the code with its top bit inverted, as a fraction) + D = 2^-a, units of 2^-15
            const std::int32_t m = (q >> a) & 1;
            // For a = 2 and code 5 (binary 101), m is 1 and t = 0 + 8192 + 8192 = 16384, so v =
            // 8192, or one half. Code 1 gives t = -16384. With a at most 14 the lowest step is 2,
            // so t is even and the halving is exact.
            const std::int32_t t = (m ? 0 : -32768) + ((q & ((1 << a) - 1)) << (15 - a)) + (1 << (15 - a));
            const std::int32_t v = t >> 1;  // units of 2^-14, |v| <= 16384
            const std::int32_t P = v * l1_requant_table[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)];
            // Table entries from kL1SplitIndex on carry seven more fraction bits, hence the larger
            // shift.
            out[sb] = static_cast<std::int16_t>(P >> (i < kL1SplitIndex ? 14 : 21));  // wraps, no saturation
        }
    }
}

void plan_l1_lanes(set_lanes& plan, const channel_rows& bit_alloc, const three_parts& scale_index,
                   const decoder_state& state) noexcept {
    const int channels = state.channels == 1 ? 1 : 2;
    const int bound = state.joint_bound < 32 ? state.joint_bound : 32;
    std::int32_t at = 0;
    for (int i = 0; i < 32 * channels; ++i) {
        const int ch = i >> 5, sb = i & 31;
        const std::int32_t given = bit_alloc[ch][sb];
        // unallocated: row 0 of the table is 0, so the lane gives 0 whatever its mask and bias
        const std::int32_t a = given > 0 && given <= 14 ? given : 0;
        const std::int32_t idx = scale_index[0][ch][sb] & 63;
        // The mask keeps the top a + 1 of 16 bits, and the bias joins the inverted top bit with D.
        // For a = 2 they are 0xE000 and -24576: code 101 gives 40960 - 24576 = 16384, the same t
        // as in requantize_l1.
        plan.mask[i] = (0xFFFF << (15 - a)) & 0xFFFF;
        plan.bias[i] = (1 << (15 - a)) - 32768;
        plan.factor[i] = l1_requant_table[static_cast<std::size_t>(a)][static_cast<std::size_t>(idx)];
        plan.shift[i] = idx < kL1SplitIndex ? 14 : 21;
    }
    // the code positions, in stream order
    for (int sb = 0; sb < bound; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb];
            // Stored before at advances, so an unallocated lane shares the start of the next code.
            // Allocations 2, 0, 4 give starts 0, 3, 3 and leave at on 8.
            plan.start[32 * ch + sb] = at;
            if (a > 0 && a <= 14) at += a + 1;
        }
    }
    for (int sb = bound; sb < 32; ++sb) {
        const std::int32_t a = bit_alloc[0][sb];
        // Both channels get one start and at moves once, while their factors remain separate.
        for (int ch = 0; ch < channels; ++ch) plan.start[32 * ch + sb] = at;
        if (a > 0 && a <= 14) at += a + 1;
    }
    plan.lanes = 32 * channels;
    plan.total_bits = at;
}

void decode_l1_set(const set_lanes& plan, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    const int lanes = plan.lanes == 32 ? 32 : 64;
    for (int i = 0; i < lanes; ++i) {
        // Each lane finds its bits from the plan alone, so no lane waits for another.
        const std::uint32_t bit = first + static_cast<std::uint32_t>(plan.start[i]);
        const std::uint32_t w = bitstream::load_be32(base + (bit >> 3)) << (bit & 7);
        // Sixteen bits are enough, as the longest code has 15.
        const auto u = static_cast<std::int32_t>(w >> 16) & plan.mask[i];
        const std::int32_t v = (u + plan.bias[i]) >> 1;
        out[i] = static_cast<std::int16_t>((v * plan.factor[i]) >> (plan.shift[i] == 21 ? 21 : 14));
    }
    // Moves the reader past the whole set in one step, ready for the next call with the same plan.
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace kavomad2::layer1
