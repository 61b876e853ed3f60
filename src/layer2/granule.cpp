#include "layer2/granule.hpp"

#include "common/fixed_point.hpp"
#include "layer2/samples.hpp"

namespace kavomad2::layer2 {

bool plan_l2_frame(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                   const three_parts& scale_index, const decoder_state& state, std::int32_t zero_to) noexcept {
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    const int bound = state.joint_bound;
    const alloc_entry* const table = state.alloc_table;
    if (channels < 1 || channels > 2 || sblimit < 0 || sblimit > 32 || table == nullptr) return false;
    const int width = (sblimit + 3) & ~3;
    const int halves = (width + 7) >> 3;  // per channel
    const int listed = channels * halves;
    const int blocks = (listed + 1) >> 1;  // one channel of eight subbands: a second half of zeros
    plan.block_count = blocks;

    // lane constants, block by block
    bool ok = true;
    for (int b = 0; b < blocks; ++b) {
        granule_block& B = plan.blocks[b];
        B.grouped = 0;
        for (int h = 0; h < 2; ++h) {
            const int k = 2 * b + h;
            const int ch = k < listed ? k / halves : 0;
            const int sb0 = k < listed ? 8 * (k % halves) : 8 * halves;
            B.dest[h] = static_cast<std::int16_t>(32 * ch + sb0);
            for (int l = 0; l < 8; ++l) {
                const int L = 8 * h + l;
                const int sb = sb0 + subband_of_lane(l);
                const int pair = pair_of_lane(L);
                const std::int32_t a = sb < sblimit ? bit_alloc[ch][sb] & 15 : 0;
                if (a == 0) {
                    B.mult[L] = B.d_minus1[L] = 0;
                    B.recip_n2[L] = B.n2[L] = B.recip_n[L] = B.n[L] = 0;
                    for (int p = 0; p < 3; ++p) {
                        B.factor[p][2 * pair] = B.factor[p][2 * pair + 1] = 0;
                        B.shift[p][pair] = 14;
                    }
                    continue;
                }
                const alloc_entry& e = table[sb * 16 + a];
                const std::uint32_t d = state.requant_desc[sb][a];
                const std::uint32_t q = (d & 0xFFFFu) % 17u;
                const std::uint32_t n = (d >> 16) & 31u;
                ok = ok && n >= 16 && e.code_bits > 0 && e.code_bits <= 16;
                B.mult[L] = static_cast<std::int16_t>(1 << ((n - 16) & 15));
                B.d_minus1[L] = static_cast<std::int16_t>(l2_d_table[q] - 1);
                if (e.code_words != 3) {
                    const degroup_row& g = degroup_table[e.levels == 3 ? 0 : e.levels == 5 ? 1 : 2];
                    B.recip_n2[L] = g.recip_n2;
                    B.n2[L] = g.n2;
                    B.recip_n[L] = g.recip_n;
                    B.n[L] = g.n;
                    B.grouped = 1;
                } else {
                    B.recip_n2[L] = B.n2[L] = B.recip_n[L] = B.n[L] = 0;
                }
                const scale_row& row = l2_requant_table[q];
                for (int p = 0; p < 3; ++p) {
                    const std::int32_t i = scale_index[p][ch][sb] & 63;
                    const std::int32_t t = row[static_cast<std::size_t>(i)];
                    B.factor[p][2 * pair] = static_cast<std::int16_t>(t >> 1);
                    B.factor[p][2 * pair + 1] = static_cast<std::int16_t>(t - (t >> 1));
                    B.shift[p][pair] = i >= kL2SplitIndex ? 21 : 14;
                }
            }
        }
    }
    if (!ok) return false;

    // halves of zeros from the last covered one up to zero_to
    const int zero_halves = zero_to < 0 ? 0 : zero_to > 32 ? 4 : (zero_to + 7) >> 3;
    int z = 0;
    for (int ch = 0; ch < channels; ++ch) {
        const int covered = halves + (listed & 1);  // the odd case has one channel
        for (int h = covered; h < zero_halves; ++h) plan.zero_dest[z++] = static_cast<std::int16_t>(32 * ch + 8 * h);
    }
    plan.zero_count = z;

    // the reads, in stream order; every kind counted first, then placed
    std::int32_t counts[4] = {0, 0, 0, 0};
    for (int sb = 0; sb < sblimit; ++sb) {
        const int coded = sb < bound ? channels : 1;
        const bool shared = channels == 2 && sb >= bound;
        for (int ch = 0; ch < coded; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb] & 15;
            if (a != 0) ++counts[bitstream::kind_of(table[sb * 16 + a].code_words == 3, shared)];
        }
    }
    std::int32_t next[4];
    reads.begin[0] = 0;
    for (int k = 0; k < 4; ++k) {
        next[k] = reads.begin[k];
        reads.begin[k + 1] = reads.begin[k] + counts[k];
    }
    std::int32_t at = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const int coded = sb < bound ? channels : 1;
        const bool shared = channels == 2 && sb >= bound;
        for (int ch = 0; ch < coded; ++ch) {
            const std::int32_t a = bit_alloc[ch][sb] & 15;
            if (a == 0) continue;
            const alloc_entry& e = table[sb * 16 + a];
            const bool three = e.code_words == 3;
            const int index = granule_lane(halves, ch, sb);
            const int copy = shared ? granule_lane(halves, 1, sb) : index;
            reads.at[next[bitstream::kind_of(three, shared)]++] = bitstream::place_read(at, e.code_bits, index, copy);
            at += e.code_bits * (three ? 3 : 1);
        }
    }
    reads.total_bits = at;
    return true;
}

void requantize_granule(const granule_codes& codes, const granule_plan& plan, std::int32_t part,
                        sample_sets& subband_samples) noexcept {
    const int p = part < 0 ? 0 : part > 2 ? 2 : part;
    for (int b = 0; b < plan.block_count && b < 4; ++b) {
        const granule_block& B = plan.blocks[b];
        for (int L = 0; L < 16; ++L) {
            // degrouping (the identity where the lane's row is zero)
            const auto c0 = static_cast<std::int16_t>(codes[0][16 * b + L]);
            const std::int16_t q = fx::mulhi16(c0, B.recip_n2[L]);
            const std::int16_t s2 = q >= B.n[L] ? fx::wrap16(q - B.n[L]) : q;
            const std::int16_t r = fx::wrap16(c0 - fx::mullo16(q, B.n2[L]));
            const std::int16_t t = fx::mulhi16(r, B.recip_n[L]);
            const std::uint16_t c[3] = {
                static_cast<std::uint16_t>(fx::wrap16(r - fx::mullo16(t, B.n[L]))),
                static_cast<std::uint16_t>(codes[1][16 * b + L] | static_cast<std::uint16_t>(t)),
                static_cast<std::uint16_t>(codes[2][16 * b + L] | static_cast<std::uint16_t>(s2))};
            // requantization
            const int pair = pair_of_lane(L);
            const std::int32_t dest = B.dest[L >> 3] + subband_of_lane(L & 7);
            for (int s = 0; s < 3; ++s) {
                const auto u = static_cast<std::uint16_t>(fx::mullo16(static_cast<std::int16_t>(c[s]), B.mult[L]));
                const std::uint32_t a = (u + static_cast<std::uint32_t>(static_cast<std::uint16_t>(B.d_minus1[L])) + 1u) >> 1;
                const std::int32_t v = fx::wrap16(static_cast<std::int32_t>(a) - 16384);
                const std::int32_t P = fx::add_wrap32(v * B.factor[p][2 * pair], v * B.factor[p][2 * pair + 1]);
                subband_samples[64 * s + (dest & 63)] = fx::wrap16(P >> (B.shift[p][pair] & 31));
            }
        }
    }
    for (int z = 0; z < plan.zero_count && z < 8; ++z) {
        for (int s = 0; s < 3; ++s) {
            for (int j = 0; j < 8; ++j) subband_samples[64 * s + ((plan.zero_dest[z] + j) & 63)] = 0;
        }
    }
}

}  // namespace kavomad2::layer2
