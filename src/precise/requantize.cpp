#include "precise/requantize.hpp"

#include <bit>

#include "precise/kernels.hpp"
#include "precise/tables.hpp"
#include "precise/wide_tables.hpp"

namespace kavomad2::precise {

namespace {

// t x factor with t = u16 - 32768 + offset, u16 the level index
// left-justified in 16 bits.
inline float sample(std::uint32_t u16, std::int32_t offset, float factor) noexcept {
    // The integer sum is small enough to convert to float exactly, so the multiplication below is
    // the only rounding. With a 2-bit code and offset 16384, codes 0, 1 and 2 become -16384, 0 and
    // 16384.
    const std::int32_t t = static_cast<std::int32_t>(u16) - 32768 + offset;
    return static_cast<float>(t) * factor;
}

}  // namespace

void requantize_l1(const three_parts& sample_codes, const channel_rows& bit_alloc, const three_parts& scale_index,
                   std::int32_t channels, float_sets& sets) noexcept {
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const std::int32_t a = bit_alloc[ch][sb];
            // Refusing 15 as well as 0 and below keeps the shift 15 - a at 1 or more for every
            // value that passes.
            if (a <= 0 || a > 14) {
                sets[0][ch][sb] = 0.0f;
                continue;
            }
            // a + 1 bits at the top of 16; D = 2^-a, 2^(15 - a) in units of 2^-15
            const std::uint32_t code = static_cast<std::uint32_t>(sample_codes[0][ch][sb]) & ((2u << a) - 1u);
            // For a = 3 the mask is 15 and the shift 12: code 8 gives 32768, the offset is 4096,
            // and so t is 4096.
            const std::uint32_t u16 = code << (15 - a);
            const std::int32_t i = scale_index[0][ch][sb] & 63;
            const float factor = factor_table[static_cast<std::size_t>(layer1_class[static_cast<std::size_t>(a)])]
                                             [static_cast<std::size_t>(i)];
            sets[0][ch][sb] = sample(u16, std::int32_t{1} << (15 - a), factor);
        }
    }
}

void requantize_l2(const three_parts& sample_codes, const channel_rows& bit_alloc,
                   const std::uint32_t (&requant_desc)[32][16], const channel_rows& scale_slice, std::int32_t channels,
                   std::int32_t sblimit, float_sets& sets, const std::array<factor_row, 17>& table) noexcept {
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            // From sblimit up the allocation is not read at all; the 0 sends those subbands
            // through the zeroing branch.
            const std::int32_t a = sb < sblimit ? bit_alloc[ch][sb] : 0;
            if (a <= 0 || a > 15) {
                for (auto& set : sets) set[ch][sb] = 0.0f;
                continue;
            }
            // class k in the low half of the descriptor, 32 - w in the high half
            const std::uint32_t d = requant_desc[sb][a];
            // The clamp keeps both lookups, in the 17-row factor table and in l2_d_table, on the
            // same valid class.
            const std::uint32_t k = (d & 0xFFFF) < 17 ? (d & 0xFFFF) : 16;
            const std::uint32_t shift = (d >> 16) & 31;
            const std::int32_t i = scale_slice[ch][sb] & 63;
            const float factor = table[k][static_cast<std::size_t>(i)];
            const std::int32_t offset = kavomad2::l2_d_table[k];
            for (int s = 0; s < 3; ++s) {
                // Shifting by 32 - w drops whatever lies above the low w bits, and the shift down
                // leaves the code at the top of 16. For w = 5 the shift is 27, and code 19 becomes
                // 19 x 2^11 = 38912.
                const std::uint32_t u16 = (static_cast<std::uint32_t>(sample_codes[s][ch][sb]) << shift) >> 16;
                sets[s][ch][sb] = sample(u16, offset, factor);
            }
        }
    }
}

void plan_factors_l1(float (&factors)[64], const channel_rows& bit_alloc, const three_parts& scale_index,
                     std::int32_t channels, const std::array<factor_row, 17>& table) noexcept {
    // Both channels are filled whatever the channel count, so the lanes of an absent channel get
    // factor 0 and not stale memory.
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const std::int32_t a = ch < channels ? bit_alloc[ch][sb] : 0;
            factors[32 * ch + sb] = a > 0 && a <= 14
                                        ? table[static_cast<std::size_t>(layer1_class[static_cast<std::size_t>(a)])]
                                               [static_cast<std::size_t>(scale_index[0][ch][sb] & 63)]
                                        : 0.0f;
        }
    }
}

void requantize_l1_set(const layer1::set_lanes& plan, const float (&factors)[64], bitstream::bit_reader& br,
                       float (&set)[2][32]) noexcept {
    float* const out = &set[0][0];
    // The start of the set is held fixed here because the lane starts count from it; the reader
    // moves only after the loop.
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    // With 32 lanes the second channel's row of set is left unwritten.
    const int lanes = plan.lanes == 32 ? 32 : 64;
    for (int i = 0; i < lanes; ++i) {
        const std::uint32_t bit = first + static_cast<std::uint32_t>(plan.start[i]);
        // The load begins at the byte holding the lane's first bit, and after the shift at least
        // 25 bits remain valid, more than the 16 used. Bit 19 loads from byte 2 and shifts by 3.
        // Lanes without a code load too, so their start must also lie in readable memory.
        const std::uint32_t w = bitstream::load_be32(base + (bit >> 3)) << (bit & 7);
        // The mask clears the bits of the codes that follow this one in the stream.
        const auto u = static_cast<std::int32_t>(w >> 16) & plan.mask[i];
        out[i] = static_cast<float>(u + plan.bias[i]) * factors[i];
    }
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

void plan_factors(lane_factors& factors, const layer2::granule_plan& plan, const channel_rows& bit_alloc,
                  const three_parts& scale_index, const std::uint32_t (&requant_desc)[32][16], std::int32_t sblimit,
                  const std::array<factor_row, 17>& table) noexcept {
    // Four blocks of 16 lanes fill the 64 factors of a part, so the count is held to 0..4 before
    // it bounds any index.
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int lane = 16 * blocks; lane < 64; ++lane) factors[0][lane] = factors[1][lane] = factors[2][lane] = 0.0f;
    // without branches on the allocation, which no predictor learns: every
    // lane reads a row and keeps its factors or 0 by a mask
    for (int b = 0; b < blocks; ++b) {
        const layer2::granule_block& B = plan.blocks[b];
#pragma GCC unroll 16
        for (int L = 0; L < 16; ++L) {
            // The element number is 32 ch + sb: the masked destination names a group of eight
            // subbands and the lane adds its place inside it. Destination 40 with place 3 gives
            // 43, channel 1 and subband 11.
            const int e = (B.dest[L >> 3] & 56) + layer2::subband_of_lane(L & 7);
            const int ch = e >> 5;
            const int sb = e & 31;
            const std::int32_t a = sb < sblimit ? bit_alloc[ch][sb] : 0;
            // As unsigned, 0 - 1 wraps to the largest value, so one comparison rejects zero,
            // negative and too large allocations.
            const bool used = static_cast<std::uint32_t>(a - 1) < 15u;  // 1..15
            // An unused lane reads column 0, which keeps the index in range; the mask discards
            // what it finds.
            const std::uint32_t d = requant_desc[sb][used ? a : 0];
            const factor_row& row = table[(d & 0xFFFF) < 17 ? (d & 0xFFFF) : 16];
            const std::uint32_t keep = used ? ~0u : 0u;
            for (int p = 0; p < 3; ++p) {
                const float f = row[static_cast<std::size_t>(scale_index[p][ch][sb] & 63)];
                // Masking the bit pattern keeps a factor bit for bit or yields +0.0, with no
                // floating-point operation involved.
                factors[p][16 * b + L] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) & keep);
            }
        }
    }
}

void wide_scales_l1(double (&scale)[2][32], const channel_rows& bit_alloc, const three_parts& scale_index,
                    std::int32_t channels) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const std::int32_t a = ch < channels ? bit_alloc[ch][sb] : 0;
            scale[ch][sb] = a > 0 && a <= 14
                                ? wide::scale_table[static_cast<std::size_t>(layer1_class[static_cast<std::size_t>(a)])]
                                                   [static_cast<std::size_t>(scale_index[0][ch][sb] & 63)]
                                : 0.0;
        }
    }
}

void wide_scales_l2(double (&scale)[2][32], const channel_rows& bit_alloc, const std::uint32_t (&requant_desc)[32][16],
                    const channel_rows& scale_slice, std::int32_t channels, std::int32_t sblimit) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            // Testing the channel and sblimit first means bit_alloc is read only for coded
            // positions, while every element of scale is still written.
            const std::int32_t a = ch < channels && sb < sblimit ? bit_alloc[ch][sb] : 0;
            if (a <= 0 || a > 15) {
                scale[ch][sb] = 0.0;
                continue;
            }
            const std::uint32_t d = requant_desc[sb][a];
            scale[ch][sb] = wide::scale_table[(d & 0xFFFF) < 17 ? (d & 0xFFFF) : 16]
                                             [static_cast<std::size_t>(scale_slice[ch][sb] & 63)];
        }
    }
}

namespace {

// One block of requantize_granule, its lanes in subband order per half and
// every index a constant once unrolled.
template <bool Grouped>
inline void requantize_block(const bitstream::granule_codes& codes, const layer2::granule_block& B, int b,
                             const float* factors, float* sets) noexcept {
#pragma GCC unroll 2
    // Each half of eight lanes has its own destination, so the two halves of a block may serve
    // unrelated subband groups or channels.
    for (int h = 0; h < 2; ++h) {
        float* const out = sets + (B.dest[h] & 56);
#pragma GCC unroll 8
        for (int o = 0; o < 8; ++o) {
            const int L = 8 * h + layer2::lane_in_half(o);
            // The three codes are copied because degrouping works on them in place and the
            // granule's codes are const; it must come before the multiplication, which expects
            // separate level indexes.
            std::uint16_t c[3] = {codes[0][16 * b + L], codes[1][16 * b + L], codes[2][16 * b + L]};
            if constexpr (Grouped) layer2::degroup_lane(c, B, L);
            const std::uint32_t mult = static_cast<std::uint16_t>(B.mult[L]);
            // D is stored less one, and the 1 is added back after widening to 32 bits. A stored
            // 8191 gives 8192 - 32768 = -24576; code 5 with multiplier 8192 gives u = 40960, and t
            // is 16384.
            const std::int32_t offset =
                static_cast<std::int32_t>(static_cast<std::uint16_t>(B.d_minus1[L])) + 1 - 32768;
            const float factor = factors[16 * b + L];
            for (int s = 0; s < 3; ++s) {
                // the level index left-justified (the low half of the product), then t
                const auto u = static_cast<std::int32_t>((c[s] * mult) & 0xFFFFu);
                // Sets lie 64 floats apart, 32 for each channel, so one lane writes the same
                // element of all three.
                out[64 * s + o] = static_cast<float>(u + offset) * factor;
            }
        }
    }
}

}  // namespace

void requantize_granule(const bitstream::granule_codes& codes, const layer2::granule_plan& plan, const float* factors,
                        float* sets) noexcept {
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const layer2::granule_block& B = plan.blocks[b];
        // (the degrouping is the identity where a lane's row is zero)
        if (B.grouped != 0) {
            // The choice is made once per block, so the inner loops carry no test, and a block
            // without grouped lanes skips the degrouping altogether.
            requantize_block<true>(codes, B, b, factors, sets);
        } else {
            requantize_block<false>(codes, B, b, factors, sets);
        }
    }
}

}  // namespace kavomad2::precise
