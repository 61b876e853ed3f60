/*
 * Lays out one frame's code reads and requantization constants by lane, then turns the codes of a
 * granule into three sets of 16-bit subband samples. Planning walks the subbands in stream order
 * with one running bit position, so a read's place within the granule is settled once for the
 * frame. Besides the part number, the kernel takes only codes and plan, and it relies on a plan
 * for which planning returned true. Planner and kernel must use the same lane order.
 */
#include "layer2/granule.hpp"

#include <cstring>

#include "common/fixed_point.hpp"
#include "layer2/granule_tables.hpp"

namespace kavomad2::layer2 {

// On false, reads and plan may be partly written, so neither may be used.
bool plan_l2_frame(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                   const three_parts& scale_index, const decoder_state& state, std::int32_t zero_to) noexcept {
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    const int bound = state.joint_bound;
    const alloc_entry* const table = state.alloc_table;
    if (channels < 1 || channels > 2 || sblimit < 0 || sblimit > 32 || table == nullptr) return false;
    // For example, sblimit 27 gives width 28 and 4 halves; two channels then list 8 halves, which
    // fill 4 blocks or 64 lanes.
    const int width = (sblimit + 3) & ~3;
    const int halves = (width + 7) >> 3;  // per channel
    const int listed = channels * halves;
    const int blocks = (listed + 1) >> 1;  // one channel of eight subbands: a second half of zeros
    plan.block_count = blocks;
    reads.lanes = 16 * blocks;
    // These defaults stay in force for lanes without a read, and for words 1 and 2 of a grouped
    // lane, which the loop below does not set.
    std::memset(reads.lane_byte, 0, sizeof reads.lane_byte);
    std::memset(reads.lane_left, 0, sizeof reads.lane_left);
    std::memset(reads.lane_right, 64, sizeof reads.lane_right);

    // every lane clear (an unallocated lane gives 0), then the allocated ones,
    // in stream order with the reads: three-word reads from the front, one-word
    // reads from the back.  An allocation whose table entry and requant_desc
    // do not agree with its class (no table has one) makes the plan unusable.
    std::memset(plan.blocks, 0, sizeof(granule_block) * static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b) {
        for (int h = 0; h < 2; ++h) {
            const int k = 2 * b + h;
            plan.blocks[b].dest[h] =
                static_cast<std::int16_t>(k < listed ? 32 * (k / halves) + 8 * (k % halves) : 8 * halves);
        }
    }
    // The kernel finds its lanes through lane_in_half and pair_of_lane, so these tables must equal
    // them in every entry; the assertion checks just one of each. Pairs of lanes 4..7 and 8..11
    // change places, the order in which a 256-bit unpacklo and unpackhi deliver them.
    constexpr std::uint8_t kLaneInHalf[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    constexpr std::uint8_t kPairOfLane[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};
    static_assert(kLaneInHalf[5] == lane_in_half(5) && kPairOfLane[9] == pair_of_lane(9));
    std::uint32_t bad = 0;
    std::int32_t threes = 0, ones = 64, shared_threes = 0, shared_ones = 32, at = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const bool shared = sb >= bound;
        const alloc_entry* const entries = table + 16 * sb;
        const std::uint32_t* const desc = state.requant_desc[sb];
        const int lane0 = 8 * (sb >> 3) + kLaneInHalf[sb & 7];  // channel 0; channel 1 is 8 halves further
        for (int ch = 0; ch < channels; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb] & 15;
            if (a == 0) continue;
            const alloc_entry& e = entries[a];
            const std::uint32_t d = desc[a];
            const std::uint32_t q = d & 0xFFFFu;
            // The class tables have 17 rows, so a larger class must be skipped before it is used
            // as an index.
            if (q > 16) {
                bad = 1;
                continue;
            }
            const class_lane& c = kClassLanes[q];
            const int bits = e.code_bits;
            // Each XOR is nonzero on a mismatch. Class 3, with 9 levels, needs shift 28 and one
            // code word. For 0 code bits the unsigned subtraction wraps, so that width is refused
            // too.
            bad |= ((d >> 16) ^ c.shift) | (e.levels ^ c.levels) |
                   static_cast<std::uint32_t>(e.code_words ^ c.code_words) |
                   static_cast<std::uint32_t>(static_cast<unsigned>(bits - 1) > 15u);
            // Subband 13 of channel 1 with 4 halves gives 8 + 6 + 32 = 46, which is lane 14 of
            // block 2.
            const int L = lane0 + 8 * halves * ch;
            granule_block& B = plan.blocks[L >> 4];
            const int l = L & 15;
            B.mult[l] = c.mult;
            B.d_minus1[l] = c.d_minus1;
            B.recip_n2[l] = c.recip_n2;
            B.n2[l] = c.n2;
            B.recip_n[l] = c.recip_n;
            B.n[l] = c.n;
            B.grouped |= c.n;
            const int pair = kPairOfLane[l];
            const std::uint32_t* const pairs = kFactorPairs[q].data();
            for (int p = 0; p < 3; ++p) {
                // Factor and shift are chosen by the same index and must stay together, since the
                // kernel computes v T >> shift.
                const std::int32_t i = scale_index[p][ch][sb] & 63;
                std::memcpy(&B.factor[p][2 * pair], &pairs[i], 4);
                B.shift[p][pair] = i >= kL2SplitIndex ? 21 : 14;
            }
            // This comes after the constants because channel 1 still needs its own scale factors;
            // only its codes are shared, so both channels must have the same allocation here.
            if (ch == 1 && shared) continue;  // read with channel 0
            const bool three = c.code_words == 3;
            const bool copy = shared && channels == 2;
            // The first one-word read goes to at[63], the next to at[62]. At most 64 reads exist
            // (32 if shared), so the two ends cannot cross.
            bitstream::placed_read& r =
                copy ? reads.shared[three ? shared_threes++ : --shared_ones] : reads.at[three ? threes++ : --ones];
            const int n = bits & 31;
            r.start = static_cast<std::uint16_t>(at);
            r.index = static_cast<std::uint8_t>(L);
            r.copy = static_cast<std::uint8_t>(copy ? L + 8 * halves : L);
            r.right = static_cast<std::uint8_t>(64 - n);
            r.left1 = static_cast<std::uint8_t>(n);
            r.left2 = static_cast<std::uint8_t>(2 * n);
            r.unused = 0;
            reads.lane_byte[L] = reads.lane_byte[r.copy] = static_cast<std::uint16_t>(at >> 3);
            // With at most 16 bits a code, three codes end by bit 7 + 3 * 16 = 55, within 64 bits
            // of lane_byte.
            for (int s = 0; s < (three ? 3 : 1); ++s) {
                reads.lane_left[s][L] = reads.lane_left[s][r.copy] = static_cast<std::uint8_t>((at & 7) + s * n);
                reads.lane_right[s][L] = reads.lane_right[s][r.copy] = static_cast<std::uint8_t>(64 - n);
            }
            // A grouped code word covers all three samples, so it advances the position once.
            at += three ? 3 * n : n;
        }
    }
    reads.three_end = threes;
    reads.one_begin = ones;
    reads.shared_three_end = shared_threes;
    reads.shared_one_begin = shared_ones;
    reads.total_bits = at;
    if (bad != 0) return false;

    // halves of zeros from the last covered one up to zero_to
    const int zero_halves = zero_to < 0 ? 0 : zero_to > 32 ? 4 : (zero_to + 7) >> 3;
    int z = 0;
    for (int ch = 0; ch < channels; ++ch) {
        // An odd count leaves the last block a spare half that already stores zeros. Two channels
        // with sblimit 8 and zero_to 16 have none, and get zero_dest 8 and 40.
        const int covered = halves + (listed & 1);  // the odd case has one channel
        for (int h = covered; h < zero_halves; ++h) plan.zero_dest[z++] = static_cast<std::int16_t>(32 * ch + 8 * h);
    }
    plan.zero_count = z;
    return true;
}

namespace {

// One block of requantize_granule, its lanes in subband order per half (so
// that the stores are consecutive) and every index a constant once unrolled.
// The two factors' products add up to v T exactly (|v| <= 2^15, T < 2^16: no
// wrap), so one product serves.
template <bool Grouped>
inline void requantize_block(const granule_codes& codes, const granule_block& B, int b, int p,
                             sample_sets& subband_samples) noexcept {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        std::int16_t* const out = subband_samples + (B.dest[h] & 56);
#pragma GCC unroll 8
        for (int o = 0; o < 8; ++o) {
            const int L = 8 * h + lane_in_half(o);
            const int pair = pair_of_lane(L);
            // A local copy, so that degrouping leaves the caller's codes untouched.
            std::uint16_t c[3] = {codes[0][16 * b + L], codes[1][16 * b + L], codes[2][16 * b + L]};
            if constexpr (Grouped) degroup_lane(c, B, L);
            const std::uint32_t mult = static_cast<std::uint16_t>(B.mult[L]);
            const std::uint32_t bias = static_cast<std::uint32_t>(static_cast<std::uint16_t>(B.d_minus1[L])) + 1u;
            const std::int32_t T = B.factor[p][2 * pair] + B.factor[p][2 * pair + 1];
            const int shift = B.shift[p][pair] & 31;
            for (int s = 0; s < 3; ++s) {
                // For 9 levels mult is 4096 and bias 16384: code 4 gives u = 16384 and v = 0, code
                // 8 gives u = 32768 and v = 8192.
                const std::uint32_t u = (c[s] * mult) & 0xFFFFu;  // the low half of the product
                const std::int32_t v = fx::wrap16(static_cast<std::int32_t>((u + bias) >> 1) - 16384);
                out[64 * s + o] = fx::wrap16((v * T) >> shift);
            }
        }
    }
}

}  // namespace

void requantize_granule(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                        sample_sets& subband_samples) noexcept {
    // The clamps here and below keep the indices within three parts, four blocks and eight zero
    // halves.
    const int p = part < 0 ? 0 : part > 2 ? 2 : part;
    const int blocks = plan.block_count < 0 ? 0 : plan.block_count > 4 ? 4 : plan.block_count;
    for (int b = 0; b < blocks; ++b) {
        const granule_block& B = plan.blocks[b];
        // One grouped lane sends the whole block through degrouping; its other lanes have zero
        // constants there and pass unchanged.
        if (B.grouped != 0) {
            requantize_block<true>(codes, B, b, p, subband_samples);
        } else {
            requantize_block<false>(codes, B, b, p, subband_samples);
        }
    }
    const int zeros = plan.zero_count < 0 ? 0 : plan.zero_count > 8 ? 8 : plan.zero_count;
    for (int z = 0; z < zeros; ++z) {
        for (int s = 0; s < 3; ++s) {
            for (int j = 0; j < 8; ++j) subband_samples[64 * s + ((plan.zero_dest[z] + j) & 63)] = 0;
        }
    }
}

}  // namespace kavomad2::layer2
