// Every kernel of the kernel list (dsp/dsp.hpp) at every level the build and
// the processor have, against the scalar reference, compared with memcmp: one
// check per kernel, check_<family>_<field>(kernel, reference, rng), and one
// test per list entry expanded from the list itself, so a kernel added to the
// list without a check does not compile.  The checks use random data and the
// edges (+32767 / -32768 inputs, saturating and wrapping sums, every ring
// offset, every sub-band limit, every allocation class, the forbidden grouped
// codes, infinities and NaNs in a precise ring).  Output buffers are poisoned
// alike before both calls, so a kernel that writes outside its elements, or
// leaves one unwritten, differs from the reference.
//
// The scalar references themselves are checked against the plain reference
// chains of the decoder (the per-granule reader, degrouping and
// requantization, read_l1_samples and requantize_l1) in the tests after the
// list.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/fixed_point.hpp"
#include "common/simd.hpp"
#include "dsp/dsp.hpp"
#include "layer1/layer1.hpp"
#include "layer1/set_lanes.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "layer2/requantize.hpp"
#include "layer2/samples.hpp"
#include "precise/fp_scope.hpp"
#include "precise/requantize.hpp"
#include "precise/tables.hpp"
#include "precise/wide_tables.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/tables.hpp"
#include "synth/window_coefficients.hpp"
#include "synth/window_lanes.hpp"

namespace kavomad2::simd {

// Levels by name in the test listings ("GetParam() = avx2").
void PrintTo(level l, std::ostream* os) { *os << level_name(l); }

}  // namespace kavomad2::simd

namespace kavomad2::test {
namespace {

using simd::level;

std::int16_t random16(std::mt19937& rng) { return static_cast<std::int16_t>(rng() & 0xFFFF); }

// ---- synthesis ---------------------------------------------------------------

// The tables Init builds into the state; the kernels read built-in copies.
struct synth_tables {
    std::int32_t matrix32[32][16];
    std::int16_t matrix16[32][16];
    std::int16_t window[512];
    synth_tables() {
        synth::build_matrix_table(matrix32);
        synth::narrow_matrix_table(matrix16, matrix32);
        synth::build_window_table(synth::synthesis_window, window);
    }
};

// Sample sets for the matrixing: the edges, then random sets.
std::vector<std::array<std::int16_t, 32>> matrix_inputs(std::mt19937& rng) {
    const synth_tables t;
    std::vector<std::array<std::int16_t, 32>> sets;
    auto fill = [&](auto f) {
        std::array<std::int16_t, 32> x{};
        for (int i = 0; i < 32; ++i) x[i] = f(i);
        sets.push_back(x);
    };
    fill([](int) { return std::int16_t{32767}; });
    fill([](int) { return std::int16_t{-32768}; });
    fill([](int i) { return static_cast<std::int16_t>(i & 1 ? -32768 : 32767); });
    fill([](int i) { return static_cast<std::int16_t>(i < 16 ? 32767 : -32768); });  // saturating differences
    fill([](int i) { return static_cast<std::int16_t>(i < 16 ? -32768 : 32767); });
    fill([](int) { return std::int16_t{16384}; });  // wrapping four-term sums
    fill([](int i) { return static_cast<std::int16_t>(i == 3 ? 32767 : i == 28 ? -32768 : 0); });
    for (int p = 0; p < 32; ++p) {
        fill([p](int i) { return static_cast<std::int16_t>(i == p ? 32767 : 0); });
        fill([p](int i) { return static_cast<std::int16_t>(i == p ? -32768 : 0); });
    }
    // per row, the inputs that drive its sum furthest (the signs of its
    // coefficients at full scale): with the real table the 32-bit sums wrap
    for (int r = 0; r < 32; ++r) {
        fill([&](int i) {
            const int m = i < 16 ? i : 31 - i;  // x[m] and its mirror x[31 - m]
            if (r % 2 == 0) {                   // differences, saturated
                const bool low = (t.matrix16[r][m] < 0) == (i < 16);
                return static_cast<std::int16_t>(low ? -32768 : 32767);
            }
            const int j = m < 8 ? m : 15 - m;  // four-term combination j
            const bool minus = m >= 8 && (r & 3) == 1;
            return static_cast<std::int16_t>((t.matrix16[r][j] < 0) != minus ? -8191 : 8191);
        });
    }
    for (int r = 0; r < 200; ++r) fill([&](int) { return random16(rng); });
    return sets;
}

void check_synth_matrix_set_pair(synth::matrix_pair_fn got, synth::matrix_pair_fn want, std::mt19937& rng) {
    const auto sets = matrix_inputs(rng);
    // both channels at once, the second set another one of the list; the
    // second one to a buffer of its own, as one channel's two sets go
    for (std::int32_t sblimit = 1; sblimit <= 32; ++sblimit) {
        for (const auto& x : sets) {
            const auto& x1 = sets[(&x - sets.data() + 7) % sets.size()];
            std::int16_t a[1024 + 64], b[1024 + 64], c[64 + 64], d[64 + 64];
            for (auto& v : a) v = 0x5A5A;
            std::memcpy(b, a, sizeof a);
            for (auto& v : c) v = 0x5A5A;
            std::memcpy(d, c, sizeof c);
            want(x.data(), x1.data(), a + 32 + 128, c + 32, sblimit);
            got(x.data(), x1.data(), b + 32 + 128, d + 32, sblimit);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "sblimit " << sblimit;
            ASSERT_EQ(std::memcmp(c, d, sizeof c), 0) << "second set, sblimit " << sblimit;
        }
    }
}

// Rings for the windowing: saturating sums of both signs, then random ones.
std::vector<std::vector<std::int16_t>> window_rings(std::mt19937& rng) {
    std::vector<std::vector<std::int16_t>> rings;
    rings.emplace_back(1024, std::int16_t{32767});
    rings.emplace_back(1024, std::int16_t{-32768});
    // the sign of each coefficient: the largest sums of both signs
    std::vector<std::int16_t> pos(1024), neg(1024);
    for (int i = 0; i < 1024; ++i) {
        pos[i] = static_cast<std::int16_t>((i / 32) & 1 ? 32767 : -32768);
        neg[i] = static_cast<std::int16_t>((i / 32) & 1 ? -32768 : 32767);
    }
    rings.push_back(pos);
    rings.push_back(neg);
    for (int r = 0; r < 8; ++r) {
        std::vector<std::int16_t> ring(1024);
        for (auto& v : ring) v = random16(rng);
        rings.push_back(ring);
    }
    return rings;
}

void check_synth_window_set_pair(synth::window_pair_fn got, synth::window_pair_fn want, std::mt19937& rng) {
    const auto rings = window_rings(rng);
    for (const auto& ring : rings) {
        // both channels at once, the second ring another one of the list
        const auto& ring1 = rings[(&ring - rings.data() + 1) % rings.size()];
        for (std::int32_t position = 0; position < 1024; position += 64) {
            std::int16_t a[32 + 64 + 32], b[32 + 64 + 32];
            for (auto& v : a) v = 0x5A5A;
            std::memcpy(b, a, sizeof a);
            std::int16_t sa[32 + 16], sb[32 + 16];
            for (auto& v : sa) v = 0x5A5A;
            std::memcpy(sb, sa, sizeof sa);
            want(ring.data(), ring1.data(), a + 32, position, sa + 8);
            got(ring.data(), ring1.data(), b + 32, position, sb + 8);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "position " << position;
            ASSERT_EQ(std::memcmp(sa, sb, sizeof sa), 0) << "stage, position " << position;
        }
    }
}

void check_synth_window_set_two(synth::window_two_fn got, synth::window_two_fn want, std::mt19937& rng) {
    for (const auto& ring : window_rings(rng)) {
        for (std::int32_t position = 0; position < 1024; position += 64) {
            // the ring itself changes, and the first windowing must still see
            // the old values the second set replaces
            std::int16_t a[32 + 64 + 32], b[32 + 64 + 32];
            for (auto& v : a) v = 0x5A5A;
            std::memcpy(b, a, sizeof a);
            std::vector<std::int16_t> ra(ring), rb(ring);
            std::int16_t later[64];
            for (auto& v : later) v = random16(rng);
            want(ra.data(), later, a + 32, position);
            got(rb.data(), later, b + 32, position);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "position " << position;
            ASSERT_TRUE(ra == rb) << "ring, position " << position;
        }
    }
}

// ---- Layer I -----------------------------------------------------------------

// Compares the used lanes of two plans.
void expect_same_plan(const layer1::set_lanes& got, const layer1::set_lanes& want, int round) {
    ASSERT_EQ(got.lanes, want.lanes) << "round " << round;
    ASSERT_EQ(got.total_bits, want.total_bits) << "round " << round;
    const auto used = static_cast<std::size_t>(want.lanes) * sizeof(std::int32_t);
    for (const auto field : {&layer1::set_lanes::start, &layer1::set_lanes::mask, &layer1::set_lanes::bias,
                             &layer1::set_lanes::factor, &layer1::set_lanes::shift}) {
        ASSERT_EQ(std::memcmp(got.*field, want.*field, used), 0) << "round " << round;
    }
}

// Allocations 0..14 and ones no frame gives a planner (outside 1..14, which
// count as none), scale indices 0..63, both channel counts and any bound from
// 0 to past the last subband.
void check_layer1_plan_lanes(layer1::plan_lanes_fn got, layer1::plan_lanes_fn want, std::mt19937& rng) {
    constexpr std::int32_t kOdd[] = {-2147483647 - 1, -1, 15, 16, 63, 1000};
    for (int r = 0; r < 3000; ++r) {
        decoder_state state{};
        state.channels = 1 + static_cast<std::int32_t>(rng() % 2);
        state.joint_bound = static_cast<std::int32_t>(rng() % 34);
        channel_rows alloc{};
        three_parts scale{};
        const int dense = static_cast<int>(rng() % 4);  // 0: random, 1: every subband at 14, 2: sparse, 3: odd
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                alloc[ch][sb] = dense == 1 ? 14
                                : dense == 3
                                    ? (rng() % 4 == 0 ? kOdd[rng() % 6] : static_cast<std::int32_t>(rng() % 15))
                                    : static_cast<std::int32_t>(rng() % (dense == 2 ? 60 : 15));
                if (dense == 2 && alloc[ch][sb] > 14) alloc[ch][sb] = 0;
                scale[0][ch][sb] = static_cast<std::int32_t>(rng() % 64);
            }
        }
        layer1::set_lanes a, b;
        std::memset(&a, 0xA5, sizeof a);
        std::memset(&b, 0x5A, sizeof b);
        want(a, alloc, scale, state);
        got(b, alloc, scale, state);
        expect_same_plan(b, a, r);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A Layer I frame's set cases: allocations 0..14 (every subband at 14, random,
// sparse), bounds, both channel counts, scale indices on both sides of the
// shift split, every start bit.
template <class F>
void layer1_set_cases(std::mt19937& rng, F&& each) {
    std::vector<std::uint8_t> bytes(4096 + 16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (int r = 0; r < 3000; ++r) {
        decoder_state state{};
        state.channels = 1 + static_cast<std::int32_t>(rng() % 2);
        state.joint_bound = rng() % 2 ? static_cast<std::int32_t>(4 * (1 + rng() % 4)) : 32;
        channel_rows alloc{};
        three_parts scale{};
        const int dense = static_cast<int>(rng() % 3);  // 0: random, 1: every subband at 14, 2: sparse
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                alloc[ch][sb] = dense == 1 ? 14 : static_cast<std::int32_t>(rng() % (dense == 2 ? 60 : 15));
                if (alloc[ch][sb] > 14) alloc[ch][sb] = 0;
                if (ch == 1 && sb >= state.joint_bound) alloc[1][sb] = alloc[0][sb];
                scale[0][ch][sb] = alloc[ch][sb] == 0 ? 63 : static_cast<std::int32_t>(rng() % 63);
            }
        }
        bitstream::bit_reader br;
        bitstream::br_init(br, bytes.data(), bytes.data() + rng() % 64, bytes.data() + bytes.size(), 0);
        bitstream::br_skip_bits(br, static_cast<std::int32_t>(rng() % 8));
        layer1::set_lanes lanes;
        layer1::plan_l1_lanes(lanes, alloc, scale, state);
        each(r, state, alloc, scale, lanes, br);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void check_layer1_decode_set(layer1::decode_set_fn got, layer1::decode_set_fn want, std::mt19937& rng) {
    layer1_set_cases(rng, [&](int r, const decoder_state&, const channel_rows&, const three_parts&,
                              const layer1::set_lanes& lanes, const bitstream::bit_reader& br) {
        bitstream::bit_reader ra = br, rb = br;
        sample_sets a, b;
        for (auto& v : a) v = 0x5A5A;
        std::memcpy(b, a, sizeof a);
        want(lanes, ra, a);
        got(lanes, rb, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "round " << r;
        ASSERT_EQ(ra.position, rb.position);
        ASSERT_EQ(ra.bit_offset, rb.bit_offset);
    });
}

// ---- Layer II ----------------------------------------------------------------

// A frame's allocation, scale factors and granule codes, and what the
// reference kernels make of them: degroup_granule and requantize_l2.
struct granule_case {
    std::vector<alloc_entry> block = std::vector<alloc_entry>(32 * 16);
    decoder_state state{};
    channel_rows alloc{};
    three_parts scale{};
    alignas(32) layer2::granule_codes codes{};
    int halves = 0;

    explicit granule_case(std::int32_t table, std::int32_t channels) {
        state.sblimit = layer2::build_alloc_table(table, block.data(), state.requant_desc);
        state.alloc_table = block.data();
        state.channels = channels;
        state.joint_bound = state.sblimit;
        halves = (((state.sblimit + 3) & ~3) + 7) / 8;
    }
    int rows(int sb) const { return 1 << block[static_cast<std::size_t>(16 * sb)].code_bits; }
    const alloc_entry& entry(int ch, int sb) const { return block[static_cast<std::size_t>(16 * sb + alloc[ch][sb])]; }

    // The reference: sample_sets of part `part`, poisoned first.
    void reference(int part, sample_sets& out) const {
        three_parts codes3{};
        layer2::group_rows groups{};
        for (int ch = 0; ch < state.channels; ++ch) {
            for (int sb = 0; sb < state.sblimit; ++sb) {
                const int L = layer2::granule_lane(halves, ch, sb);
                for (int s = 0; s < 3; ++s) codes3[s][ch][sb] = codes[s][L];
                const alloc_entry& e = entry(ch, sb);
                if (alloc[ch][sb] != 0 && e.code_words != 3) {
                    groups[ch][sb] = static_cast<std::uint8_t>(e.levels == 3 ? 1 : e.levels == 5 ? 2 : 3);
                }
            }
        }
        layer2::degroup_granule(codes3, groups, state.channels);
        for (auto& v : out) v = 0x5A5A;
        layer2::requantize_l2(codes3, alloc, out, state.requant_desc, scale[part], state.channels, state.sblimit,
                              l2_d_table, l2_requant_table);
    }
};

// The granule kernel `got` against `want`, or against the reference chain
// (degroup_granule, requantize_l2) when want is null, on every table, both
// channel counts, every allocation index in every subband, every grouped code
// 0..1023 of every grouped class (the forbidden ones included), the scale
// indices at the split and random ones.
void check_granule_kernel(layer2::granule_fn got, layer2::granule_fn want_kernel, std::mt19937& rng) {
    for (std::int32_t table = 0; table < 4; ++table) {
        for (std::int32_t channels = 1; channels <= 2; ++channels) {
            granule_case c(table, channels);
            const int W = (c.state.sblimit + 3) & ~3;
            for (int round = 0; round < 16 * 16 + 200; ++round) {
                const bool sweep = round < 256;
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        c.alloc[ch][sb] = sb >= c.state.sblimit ? 0
                                          : sweep
                                              ? (round & 15) % c.rows(sb)
                                              : static_cast<std::int32_t>(rng() % static_cast<unsigned>(c.rows(sb)));
                        for (int p = 0; p < 3; ++p) {
                            const int pick = static_cast<int>(rng() % 8);
                            c.scale[p][ch][sb] = pick == 0   ? 20
                                                 : pick == 1 ? 21
                                                 : pick == 2 ? 62
                                                 : pick == 3 ? 0
                                                             : static_cast<std::int32_t>(rng() % 63);
                        }
                    }
                }
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        const int L = layer2::granule_lane(c.halves, ch, sb);
                        if (L >= 64) continue;
                        const alloc_entry& e = c.entry(ch, sb);
                        const bool coded = ch < channels && sb < c.state.sblimit && c.alloc[ch][sb] != 0;
                        if (coded && e.code_words != 3) {
                            // grouped: the code in sample 0, zeros in 1 and 2 (never written by the reader)
                            const int count = 64 * (round >> 4) + L;
                            c.codes[0][L] = static_cast<std::uint16_t>(count & ((1 << e.code_bits) - 1));
                            c.codes[1][L] = c.codes[2][L] = 0;
                        } else {
                            for (int s = 0; s < 3; ++s) {
                                const int pick = static_cast<int>(rng() % 6);
                                c.codes[s][L] = static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? 65535 : rng());
                            }
                        }
                    }
                }
                bitstream::placed_reads reads;
                layer2::granule_plan plan;
                const std::int32_t zero_to = c.state.sblimit <= 16 ? 16 : 32;
                ASSERT_TRUE(layer2::plan_l2_frame(reads, plan, c.alloc, c.scale, c.state, zero_to));
                for (int part = 0; part < 3; ++part) {
                    sample_sets want, mine;
                    if (want_kernel == nullptr) {
                        c.reference(part, want);
                    } else {
                        for (auto& v : want) v = 0x5A5A;
                        want_kernel(c.codes, plan, part, want);
                    }
                    for (auto& v : mine) v = 0x5A5A;
                    got(c.codes, plan, part, mine);
                    if (want_kernel != nullptr) {
                        ASSERT_EQ(std::memcmp(want, mine, sizeof want), 0)
                            << "table " << table << ", channels " << channels << ", round " << round;
                        continue;
                    }
                    // the reference writes 0 .. W - 1 and zeros up to 19; the plan 0 .. W - 1
                    // and zeros up to zero_to or the end of the last half; nothing else
                    const int cover = W > zero_to ? ((W + 7) & ~7) : zero_to;
                    for (int s = 0; s < 3; ++s) {
                        for (int ch = 0; ch < 2; ++ch) {
                            for (int sb = 0; sb < 32; ++sb) {
                                const int i = 64 * s + 32 * ch + sb;
                                const std::int16_t expect = ch >= channels ? std::int16_t{0x5A5A}
                                                            : sb < W       ? want[i]
                                                            : sb < cover   ? std::int16_t{0}
                                                                           : std::int16_t{0x5A5A};
                                ASSERT_EQ(mine[i], expect)
                                    << "table " << table << ", channels " << channels << ", round " << round
                                    << ", part " << part << ", set " << s << ", ch " << ch << ", sb " << sb;
                            }
                        }
                    }
                }
            }
        }
    }
}

void check_layer2_requantize_granule(layer2::granule_fn got, layer2::granule_fn want, std::mt19937& rng) {
    check_granule_kernel(got, want, rng);
}

// The frame plan against the reference planner: the same answer, and for a
// usable plan the same bytes in every block, zero list and placed read, on
// every table, both channel counts, joint-stereo bounds in and out of range,
// every allocation index, scale indices at the split and 63, and states whose
// table entries or requant_desc do not agree with the class of a lane.
void check_layer2_plan_frame(layer2::plan_frame_fn got_plan, layer2::plan_frame_fn want_plan, std::mt19937& rng) {
    const auto same_reads = [](const bitstream::placed_reads& a, const bitstream::placed_reads& b) {
        if (a.three_end != b.three_end || a.one_begin != b.one_begin || a.shared_three_end != b.shared_three_end ||
            a.shared_one_begin != b.shared_one_begin || a.total_bits != b.total_bits || a.lanes != b.lanes ||
            std::memcmp(a.lane_byte, b.lane_byte, sizeof a.lane_byte) != 0 ||
            std::memcmp(a.lane_left, b.lane_left, sizeof a.lane_left) != 0 ||
            std::memcmp(a.lane_right, b.lane_right, sizeof a.lane_right) != 0) {
            return false;
        }
        const auto bytes = [](const bitstream::placed_read* x, int from, int to) {
            return static_cast<std::size_t>(to - from) * sizeof *x;
        };
        return std::memcmp(a.at, b.at, bytes(a.at, 0, a.three_end)) == 0 &&
               std::memcmp(a.at + a.one_begin, b.at + a.one_begin, bytes(a.at, a.one_begin, 64)) == 0 &&
               std::memcmp(a.shared, b.shared, bytes(a.shared, 0, a.shared_three_end)) == 0 &&
               std::memcmp(a.shared + a.shared_one_begin, b.shared + a.shared_one_begin,
                           bytes(a.shared, a.shared_one_begin, 32)) == 0;
    };
    for (std::int32_t table = 0; table < 4; ++table) {
        for (std::int32_t channels = 1; channels <= 2; ++channels) {
            granule_case c(table, channels);
            const int sblimit = c.state.sblimit;
            for (int round = 0; round < 16 + 300; ++round) {
                const bool sweep = round < 16;
                const int pick = static_cast<int>(rng() % 8);
                c.state.joint_bound = pick == 0   ? 0
                                      : pick == 1 ? sblimit
                                      : pick == 2 ? 40
                                      : pick == 3 ? -3
                                                  : 4 * static_cast<int>(rng() % 8 + 1);
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        const bool zero = !sweep && rng() % 4 == 0;
                        c.alloc[ch][sb] = sb >= sblimit || zero ? 0
                                          : sweep
                                              ? round % c.rows(sb)
                                              : static_cast<std::int32_t>(rng() % static_cast<unsigned>(c.rows(sb)));
                        for (int p = 0; p < 3; ++p) {
                            const int v = static_cast<int>(rng() % 8);
                            c.scale[p][ch][sb] = v == 0   ? 20
                                                 : v == 1 ? 21
                                                 : v == 2 ? 63
                                                 : v == 3 ? 0
                                                          : static_cast<std::int32_t>(rng() % 64);
                        }
                    }
                }
                // parts that repeat the one before in every subband (as scfsi makes them)
                const int repeat = static_cast<int>(rng() % 4);
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        if (repeat == 1 || repeat == 2) c.scale[1][ch][sb] = c.scale[0][ch][sb];
                        if (repeat == 1 || repeat == 3) c.scale[2][ch][sb] = c.scale[1][ch][sb];
                    }
                }
                // a fault in the state at one allocated lane (or none)
                decoder_state st = c.state;
                std::vector<alloc_entry> block = c.block;
                st.alloc_table = block.data();
                const int fault = round < 16 ? 0 : static_cast<int>(rng() % 12);
                const int fch = static_cast<int>(rng() % static_cast<unsigned>(channels));
                const int fsb = static_cast<int>(rng() % static_cast<unsigned>(sblimit));
                const int fa = c.alloc[fch][fsb];
                alloc_entry& e = block[static_cast<std::size_t>(16 * fsb + fa)];
                std::uint32_t& d = st.requant_desc[fsb][fa];
                switch (fault) {
                    case 1: d = (d & 0xFFFF0000u) | 17u; break;  // no such class
                    case 2: d += 1u << 16; break;                // a shift not of the class
                    case 3: e.levels += 2; break;
                    case 4: e.code_words = static_cast<std::uint16_t>(e.code_words ^ 2); break;
                    case 5: e.code_bits = 0; break;
                    case 6: e.code_bits = 17; break;
                    default: break;
                }
                const std::int32_t zero_to = pick == 5 ? 0 : pick == 6 ? 40 : sblimit <= 16 ? 16 : 32;
                bitstream::placed_reads want_reads, got_reads;
                layer2::granule_plan want, got;
                std::memset(&want_reads, 0xA5, sizeof want_reads);
                std::memset(&got_reads, 0x5A, sizeof got_reads);
                std::memset(&want, 0xA5, sizeof want);
                std::memset(&got, 0x5A, sizeof got);
                const bool ok = want_plan(want_reads, want, c.alloc, c.scale, st, zero_to);
                ASSERT_EQ(got_plan(got_reads, got, c.alloc, c.scale, st, zero_to), ok)
                    << "table " << table << ", channels " << channels << ", round " << round;
                const bool faulty = fault >= 1 && fault <= 6 && fa != 0;
                ASSERT_EQ(ok, !faulty) << "round " << round << ", fault " << fault;
                if (!ok) continue;
                ASSERT_EQ(want.block_count, got.block_count);
                ASSERT_EQ(want.zero_count, got.zero_count);
                ASSERT_EQ(std::memcmp(want.zero_dest, got.zero_dest, sizeof want.zero_dest[0] * want.zero_count), 0);
                for (int b = 0; b < want.block_count; ++b) {
                    ASSERT_EQ(std::memcmp(&want.blocks[b], &got.blocks[b], sizeof want.blocks[b]), 0)
                        << "table " << table << ", channels " << channels << ", round " << round << ", block " << b;
                }
                ASSERT_TRUE(same_reads(want_reads, got_reads))
                    << "table " << table << ", channels " << channels << ", round " << round;
            }
        }
    }
}

// The planned granule reads against `want`, or against the per-granule
// reference reader when want is null (the raw codes of read_l2_codes at their
// lanes, nothing else written), at every table, mode and bound: the same
// codes and the reader at the same bit.
void check_code_reads(bitstream::read_codes16_fn got, bitstream::read_codes16_fn want_reads, std::mt19937& rng) {
    std::vector<std::uint8_t> bytes(4096 + 16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (std::int32_t table = 0; table < 4; ++table) {
        std::vector<alloc_entry> block(32 * 16);
        decoder_state state{};
        state.sblimit = layer2::build_alloc_table(table, block.data(), state.requant_desc);
        state.alloc_table = block.data();
        for (int r = 0; r < 400; ++r) {
            state.channels = 1 + static_cast<std::int32_t>(rng() % 2);
            state.joint_bound = static_cast<std::int32_t>(rng() % 4 == 0 ? 4 * (1 + rng() % 4) : state.sblimit);
            channel_rows alloc{};
            for (int ch = 0; ch < 2; ++ch) {
                for (int sb = 0; sb < state.sblimit; ++sb) {
                    alloc[ch][sb] =
                        static_cast<std::int32_t>(rng() % (1u << block[static_cast<std::size_t>(16 * sb)].code_bits));
                    if (ch == 1 && sb >= state.joint_bound) alloc[1][sb] = alloc[0][sb];
                }
            }
            const int start = static_cast<int>(rng() % 64);
            bitstream::bit_reader rb;
            bitstream::br_init(rb, bytes.data(), bytes.data() + start, bytes.data() + bytes.size(), 0);
            bitstream::br_skip_bits(rb, static_cast<std::int32_t>(rng() % 8));
            bitstream::placed_reads reads16;
            layer2::granule_plan gplan;
            three_parts scale{};
            ASSERT_TRUE(layer2::plan_l2_frame(reads16, gplan, alloc, scale, state, 16));
            bitstream::bit_reader rr = rb;
            alignas(32) layer2::granule_codes want{};
            if (want_reads != nullptr) {
                want_reads(want, reads16, rr);
            } else {
                three_parts raw{};
                layer2::group_rows raw_groups;
                layer2::read_l2_codes(raw, raw_groups, alloc, state, rr);
                const int halves = (((state.sblimit + 3) & ~3) + 7) / 8;
                for (int ch = 0; ch < state.channels; ++ch) {
                    for (int sb = 0; sb < state.sblimit; ++sb) {
                        const int L = layer2::granule_lane(halves, ch, sb);
                        const int rows = raw_groups[ch][sb] != 0 ? 1 : 3;
                        for (int s = 0; s < rows; ++s) want[s][L] = static_cast<std::uint16_t>(raw[s][ch][sb]);
                    }
                }
            }
            bitstream::bit_reader rc = rb;
            alignas(32) layer2::granule_codes g{};
            got(g, reads16, rc);
            ASSERT_EQ(rr.position, rc.position);
            ASSERT_EQ(rr.bit_offset, rc.bit_offset);
            ASSERT_EQ(std::memcmp(want, g, sizeof g), 0) << "table " << table << ", round " << r;
        }
    }
}

void check_layer2_read_codes16(bitstream::read_codes16_fn got, bitstream::read_codes16_fn want, std::mt19937& rng) {
    check_code_reads(got, want, rng);
}

// ---- the precise arithmetic ----------------------------------------------------

// Random sets and the extremes: the largest samples of either sign, single
// impulses, alternating signs, tiny values, silence.
std::vector<std::array<float, 32>> precise_sets(std::mt19937& rng) {
    std::vector<std::array<float, 32>> sets;
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    for (int n = 0; n < 200; ++n) {
        std::array<float, 32> s{};
        for (float& v : s) v = u(rng) * (n % 3 == 0 ? 3.2f : 1.0f);
        sets.push_back(s);
    }
    const float big = 4.9f;
    sets.push_back({});
    std::array<float, 32> s{};
    s.fill(big);
    sets.push_back(s);
    s.fill(-big);
    sets.push_back(s);
    for (int i = 0; i < 32; ++i) s[static_cast<std::size_t>(i)] = (i & 1) ? big : -big;
    sets.push_back(s);
    for (int i = 0; i < 32; ++i) {
        std::array<float, 32> imp{};
        imp[static_cast<std::size_t>(i)] = i & 1 ? -big : 1.0f;
        sets.push_back(imp);
    }
    s.fill(std::ldexp(1.0f, -35));
    sets.push_back(s);
    return sets;
}

void check_precise_matrix_set(precise::matrix_fn got, precise::matrix_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true);
    for (const auto& set : precise_sets(rng)) {
        alignas(32) float a[64 + 8];
        alignas(32) float b[64 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(set.data(), a + 4);
        got(set.data(), b + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

// Both channels at once, the second set another one of the list, each into
// its own poisoned block.
void check_precise_matrix_set_pair(precise::matrix_pair_fn got, precise::matrix_pair_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true);
    const auto sets = precise_sets(rng);
    for (const auto& set : sets) {
        const auto& other = sets[(&set - sets.data() + 5) % sets.size()];
        alignas(32) float a[2][64 + 8];
        alignas(32) float b[2][64 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(set.data(), other.data(), a[0] + 4, a[1] + 4);
        got(set.data(), other.data(), b[0] + 4, b[1] + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

// Ring pairs: moderate values, then rings loud enough to clip in both
// directions, then a corrupted history (infinities and NaNs among the values).
template <class F>
void precise_rings(std::mt19937& rng, F&& each) {
    alignas(32) float ring0[1024];
    alignas(32) float ring1[1024];
    for (int round = 0; round < 7; ++round) {
        std::uniform_real_distribution<float> u(-(round < 3 ? 2.0f : 40.0f), round < 3 ? 2.0f : 40.0f);
        for (float& v : ring0) v = u(rng);
        for (float& v : ring1) v = u(rng);
        if (round == 5) {
            for (int i = 0; i < 1024; ++i) ring0[i] = (i & 1) ? 150.0f : -150.0f;
        }
        if (round == 6) {
            for (int i = 0; i < 1024; i += 37) {
                ring0[i] =
                    i % 3 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
                ring1[i + 5 < 1024 ? i + 5 : i] = -std::numeric_limits<float>::infinity();
            }
        }
        for (std::int32_t position = 0; position < 1024; position += 64) {
            each(ring0, ring1, position);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

void check_precise_window_set(precise::window_fn got, precise::window_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true);
    precise_rings(rng, [&](const float* ring0, const float*, std::int32_t position) {
        std::int16_t a[32 + 8], b[32 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(ring0, position, a + 4);
        got(ring0, position, b + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "position " << position;
    });
}

void check_precise_window_set_pair(precise::window_pair_fn got, precise::window_pair_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true);
    precise_rings(rng, [&](const float* ring0, const float* ring1, std::int32_t position) {
        std::int16_t a[64 + 8], b[64 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(ring0, ring1, position, a + 4);
        got(ring0, ring1, position, b + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "position " << position;
    });
}

void check_precise_window_set_mix(precise::window_mix_fn got, precise::window_mix_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true);
    precise_rings(rng, [&](const float* ring0, const float* ring1, std::int32_t position) {
        std::int16_t a[32 + 8], b[32 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(ring0, ring1, position, a + 4);
        got(ring0, ring1, position, b + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "position " << position;
    });
}

// ---- the wide arithmetic ---------------------------------------------------------

// Subband sets for the wide matrixing: the single-precision sets widened,
// and random doubles of full precision.
std::vector<std::array<double, 32>> wide_sets(std::mt19937& rng) {
    std::vector<std::array<double, 32>> sets;
    for (const auto& f : precise_sets(rng)) {
        std::array<double, 32> d{};
        for (std::size_t i = 0; i < 32; ++i) d[i] = f[i];
        sets.push_back(d);
    }
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (int round = 0; round < 8; ++round) {
        std::array<double, 32> d{};
        for (double& v : d) v = u(rng);
        sets.push_back(d);
    }
    return sets;
}

void check_precise_wide_matrix(precise::wide_matrix_fn got, precise::wide_matrix_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true, true);
    for (const auto& set : wide_sets(rng)) {
        double a[32 + 8], b[32 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(set.data(), a + 4);
        got(set.data(), b + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

void check_precise_wide_matrix_pair(precise::wide_matrix_pair_fn got, precise::wide_matrix_pair_fn want,
                                    std::mt19937& rng) {
    const precise::precise_fp_scope scope(true, true);
    const auto sets = wide_sets(rng);
    for (const auto& set : sets) {
        const auto& other = sets[(&set - sets.data() + 5) % sets.size()];
        double a[2][32 + 8], b[2][32 + 8];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        want(set.data(), other.data(), a[0] + 4, a[1] + 4);
        got(set.data(), other.data(), b[0] + 4, b[1] + 4);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
}

// Wide rings at every newest block: moderate and loud values, then a
// corrupted history (infinities and NaNs), the four values after the last
// block zero as the state keeps them.
void check_precise_wide_window(precise::wide_window_fn got, precise::wide_window_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true, true);
    std::vector<double> ring(precise::wide::kRingValues);
    for (int round = 0; round < 4; ++round) {
        std::uniform_real_distribution<double> u(-(round < 2 ? 2.0 : 160.0), round < 2 ? 2.0 : 160.0);
        for (int i = 0; i < 512; ++i) ring[static_cast<std::size_t>(i)] = u(rng);
        if (round == 3) {
            for (int i = 0; i < 512; i += 37) {
                ring[static_cast<std::size_t>(i)] =
                    i % 3 == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            }
        }
        for (std::int32_t block = 0; block < 16; ++block) {
            double a[32 + 8], b[32 + 8];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            want(ring.data(), block, a + 4);
            got(ring.data(), block, b + 4);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "block " << block;
        }
    }
}

// Window sums for the stores: random ones, each format's rounding ties and
// limits (in 16-bit units: x / 256 for s24, x / 65536 for s32), beyond full
// scale, infinities and NaN; every count from 1 to 64.
void check_wide_store(precise::wide_store_fn got, precise::wide_store_fn want, std::mt19937& rng) {
    const precise::precise_fp_scope scope(true, true);
    std::vector<double> sums;
    std::uniform_real_distribution<double> u(-40000.0, 40000.0);
    for (int i = 0; i < 64; ++i) sums.push_back(u(rng));
    for (double k : {0.5, 1.5, 2.5, -0.5, -1.5, 8388606.5, 8388607.5, -8388608.5, 2147483646.5, -2147483648.5}) {
        sums.push_back(k / 256.0);
        sums.push_back(k / 65536.0);
    }
    for (double v :
         {0.0, -0.0, 32767.99, 32768.0, -32768.0, 49152.0, -49152.0, 1e300, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), std::ldexp(1.0, -40)}) {
        sums.push_back(v);
    }
    while (sums.size() % 64 != 0) sums.push_back(u(rng));
    for (std::size_t at = 0; at < sums.size(); at += 64) {
        for (std::int32_t count = 1; count <= 64; ++count) {
            std::uint8_t a[4 * 64 + 16], b[4 * 64 + 16];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            want(sums.data() + at, count, a + 3);
            got(sums.data() + at, count, b + 3);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "count " << count;
        }
    }
}
void check_precise_store_s24(precise::wide_store_fn got, precise::wide_store_fn want, std::mt19937& rng) {
    check_wide_store(got, want, rng);
}
void check_precise_store_s24_32(precise::wide_store_fn got, precise::wide_store_fn want, std::mt19937& rng) {
    check_wide_store(got, want, rng);
}
void check_precise_store_s32(precise::wide_store_fn got, precise::wide_store_fn want, std::mt19937& rng) {
    check_wide_store(got, want, rng);
}
void check_precise_store_f32(precise::wide_store_fn got, precise::wide_store_fn want, std::mt19937& rng) {
    check_wide_store(got, want, rng);
}

// The precise granule kernel `got` against `want` bit for bit, or against the
// reference chain (degroup_granule, then precise::requantize_l2) in value when
// want is null (a zero factor may give -0 where the reference stores +0,
// which no sum can tell apart): every table, both channel counts, every
// allocation index of every subband, every grouped code of every grouped
// class (the forbidden ones included), codes of all ones and random ones,
// scale indices at 0, 62, 63 and random.
void check_precise_granule(precise::granule_fn got, precise::granule_fn want_kernel, std::mt19937& rng) {
    for (std::int32_t table = 0; table < 4; ++table) {
        for (std::int32_t channels = 1; channels <= 2; ++channels) {
            std::vector<alloc_entry> block(32 * 16);
            decoder_state state{};
            state.sblimit = layer2::build_alloc_table(table, block.data(), state.requant_desc);
            state.alloc_table = block.data();
            state.channels = channels;
            state.joint_bound = state.sblimit;
            const int halves = (((state.sblimit + 3) & ~3) + 7) / 8;
            const auto rows = [&](int sb) { return 1 << block[static_cast<std::size_t>(16 * sb)].code_bits; };
            for (int round = 0; round < 16 * 16 + 100; ++round) {
                const bool sweep = round < 256;
                channel_rows alloc{};
                three_parts scale{};
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        alloc[ch][sb] = sb >= state.sblimit ? 0
                                        : sweep             ? (round & 15) % rows(sb)
                                                : static_cast<std::int32_t>(rng() % static_cast<unsigned>(rows(sb)));
                        for (int p = 0; p < 3; ++p) {
                            const int pick = static_cast<int>(rng() % 8);
                            scale[p][ch][sb] = pick == 0   ? 63
                                               : pick == 1 ? 62
                                               : pick == 2 ? 0
                                                           : static_cast<std::int32_t>(rng() % 64);
                        }
                    }
                }
                alignas(32) layer2::granule_codes codes{};
                three_parts codes3{};
                layer2::group_rows groups{};
                for (int ch = 0; ch < channels; ++ch) {
                    for (int sb = 0; sb < state.sblimit; ++sb) {
                        const int L = layer2::granule_lane(halves, ch, sb);
                        const alloc_entry& e = block[static_cast<std::size_t>(16 * sb + alloc[ch][sb])];
                        if (alloc[ch][sb] != 0 && e.code_words != 3) {
                            // grouped: the code in sample 0, zeros in 1 and 2
                            codes[0][L] =
                                static_cast<std::uint16_t>((64 * (round >> 4) + L) & ((1 << e.code_bits) - 1));
                            groups[ch][sb] = static_cast<std::uint8_t>(e.levels == 3 ? 1 : e.levels == 5 ? 2 : 3);
                        } else if (alloc[ch][sb] != 0) {
                            for (int s = 0; s < 3; ++s) {
                                const int pick = static_cast<int>(rng() % 4);
                                codes[s][L] = static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? 65535 : rng());
                            }
                        }
                        for (int s = 0; s < 3; ++s) codes3[s][ch][sb] = codes[s][L];
                    }
                }
                bitstream::placed_reads reads;
                layer2::granule_plan plan;
                ASSERT_TRUE(layer2::plan_l2_frame(reads, plan, alloc, scale, state, 32));
                precise::lane_factors factors;
                precise::plan_factors(factors, plan, alloc, scale, state.requant_desc, state.sblimit);
                layer2::degroup_granule(codes3, groups, channels);
                for (int part = 0; part < 3; ++part) {
                    // poisoned against a kernel; zeros, as the reference leaves what
                    // no block covers, against the chain
                    alignas(32) precise::float_sets mine;
                    std::memset(mine, want_kernel != nullptr ? 0x55 : 0, sizeof mine);
                    got(codes, plan, factors[part], &mine[0][0][0]);
                    if (want_kernel != nullptr) {
                        alignas(32) precise::float_sets want;
                        std::memset(want, 0x55, sizeof want);
                        want_kernel(codes, plan, factors[part], &want[0][0][0]);
                        ASSERT_EQ(std::memcmp(want, mine, sizeof mine), 0) << "table " << table << " round " << round;
                        continue;
                    }
                    precise::float_sets want;
                    precise::requantize_l2(codes3, alloc, state.requant_desc, scale[part], channels, state.sblimit,
                                           want);
                    for (int s = 0; s < 3; ++s) {
                        for (int ch = 0; ch < channels; ++ch) {
                            for (int sb = 0; sb < 32; ++sb) {
                                ASSERT_EQ(mine[s][ch][sb], want[s][ch][sb])
                                    << "table " << table << " round " << round << " set " << s << " ch " << ch << " sb "
                                    << sb;
                            }
                        }
                    }
                }
            }
        }
    }
}

void check_precise_requantize_granule(precise::granule_fn got, precise::granule_fn want, std::mt19937& rng) {
    check_precise_granule(got, want, rng);
}

// ---- every kernel of the list, every level ---------------------------------------

std::vector<level> simd_levels() {
    std::vector<level> out;
    for (const level l : simd::kAllLevels) {
        if (l != level::scalar) out.push_back(l);
    }
    return out;
}

class Kernels : public ::testing::TestWithParam<level> {
protected:
    void SetUp() override {
        if (!simd::level_available(GetParam())) GTEST_SKIP() << simd::level_name(GetParam()) << " not available here";
    }
    // the context of the level under test, and the reference
    const dsp& k() const { return *dsp_for(GetParam()); }
    static const dsp& ref() { return *dsp_for(level::scalar); }
    std::mt19937 rng{12345};
};

#define KAVOMAD2_KERNEL_TEST(family, type, field, reference) \
    TEST_P(Kernels, family##_##field) { check_##family##_##field(k().family.field, ref().family.field, rng); }
KAVOMAD2_DSP_KERNELS(KAVOMAD2_KERNEL_TEST)
#undef KAVOMAD2_KERNEL_TEST

INSTANTIATE_TEST_SUITE_P(Levels, Kernels, ::testing::ValuesIn(simd_levels()),
                         [](const auto& param_info) { return std::string(simd::level_name(param_info.param)); });

// ---- the scalar references against the reference chains -------------------------

TEST(ScalarReferences, MatrixPairIsTwoSingleSets) {
    std::mt19937 rng(77);
    const auto sets = matrix_inputs(rng);
    for (const auto& x : sets) {
        const auto& x1 = sets[(&x - sets.data() + 3) % sets.size()];
        for (const std::int32_t sblimit : {1, 16, 17, 27, 30, 32}) {
            std::int16_t a[64], b[64], c[64], d[64];
            synth::matrix_set(x.data(), a, sblimit);
            synth::matrix_set(x1.data(), b, sblimit);
            synth::matrix_set_pair(x.data(), x1.data(), c, d, sblimit);
            ASSERT_EQ(std::memcmp(a, c, sizeof a), 0);
            ASSERT_EQ(std::memcmp(b, d, sizeof b), 0);
        }
    }
}

// The 16-bit synthesis in its plain form: every sum formed row by row and tap
// by tap as the formulas give it, every ring index masked.  The scalar
// references sum in other orders (the sums wrap modulo 2^32, so the order
// cannot show) and must equal these at every input, ring and position.
void plain_matrix_set(const std::int16_t* samples, std::int16_t* dest, std::int32_t sblimit) {
    const std::int32_t n = synth::matrix_width(sblimit);
    std::int32_t x[32];
    for (int k = 0; k < 32; ++k) x[k] = k < n ? samples[k] : 0;
    std::int32_t R[32];
    for (int r = 0; r < 32; ++r) {
        const std::int16_t* T = synth::builtin_matrix_table16.data() + 16 * r;
        std::int32_t S = 0;
        for (int k = 0; k < ((r & 1) == 0 ? 16 : 8); ++k) {
            std::int32_t v;
            if ((r & 1) == 0) {
                v = fx::sat16(x[k] - x[31 - k]);
            } else if ((r & 3) == 1) {
                v = fx::wrap16(x[k] + x[31 - k] - x[15 - k] - x[16 + k]);
            } else {
                v = fx::wrap16(x[k] + x[31 - k] + x[15 - k] + x[16 + k]);
            }
            S = fx::add_wrap32(S, T[k] * v);
        }
        R[r] = fx::add_wrap32(S, 32768) >> 16;
    }
    for (int r = 0; r < 16; ++r) dest[15 - r] = fx::sat16(-R[r]);
    dest[16] = 0;
    for (int r = 0; r < 32; ++r) dest[17 + r] = static_cast<std::int16_t>(R[r]);
    for (int r = 16; r < 31; ++r) dest[79 - r] = static_cast<std::int16_t>(R[r]);
}

void plain_window_set(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) {
    for (int p = 0; p < 32; ++p) {
        const std::int16_t* w = synth::builtin_window_table.data() + 128 * (p >> 3) + 2 * (p & 7);
        std::int32_t acc = 0;
        for (int s = 0; s < 8; ++s) {
            acc = fx::add_wrap32(acc, fx::mul16(ring[(position + p + 128 * s) & 1023], w[16 * s]));
            acc = fx::add_wrap32(acc, fx::mul16(ring[(position + p + 96 + 128 * s) & 1023], w[16 * s + 1]));
        }
        dest[p] = fx::sat16(acc >> 11);
    }
}

TEST(ScalarReferences, MatrixingEqualsThePlainForm) {
    std::mt19937 rng(31);
    for (const auto& x : matrix_inputs(rng)) {
        for (std::int32_t sblimit = 1; sblimit <= 32; ++sblimit) {
            std::int16_t want[64], got[64];
            plain_matrix_set(x.data(), want, sblimit);
            synth::matrix_set(x.data(), got, sblimit);
            ASSERT_EQ(std::memcmp(want, got, sizeof got), 0) << "sblimit " << sblimit;
        }
    }
}

// Every position, the multiples of 32 (the only ones the decoder makes) and
// the others alike, whose runs cross the ring's end.
TEST(ScalarReferences, WindowingEqualsThePlainFormAtEveryPosition) {
    std::mt19937 rng(32);
    for (const auto& ring : window_rings(rng)) {
        for (std::int32_t position = 0; position < 1024; ++position) {
            std::int16_t want[32], got[32], stage[32], got2[64];
            plain_window_set(ring.data(), want, position);
            synth::window_set(ring.data(), got, position);
            ASSERT_EQ(std::memcmp(want, got, sizeof got), 0) << "position " << position;
            for (int p = 0; p < 32; ++p) stage[p] = static_cast<std::int16_t>(p);
            synth::window_set_interleaved(ring.data(), got2, position, stage);
            for (int p = 0; p < 32; ++p) {
                ASSERT_EQ(got2[2 * p], p);
                ASSERT_EQ(got2[2 * p + 1], want[p]) << "interleaved, position " << position;
            }
        }
    }
}

// The built-in tables every synthesis kernel reads are the ones Init builds.
TEST(ScalarReferences, BuiltInTablesEqualTheStateTables) {
    const synth_tables t;
    EXPECT_EQ(std::memcmp(synth::builtin_matrix_table16.data(), t.matrix16, sizeof t.matrix16), 0);
    EXPECT_EQ(std::memcmp(synth::builtin_window_table.data(), t.window, sizeof t.window), 0);
    // 256 m + 32 s + 8 q + i: quarter q = (samples 0..3 | 4..7) x (group 2m | 2m + 1)
    for (int m = 0; m < 2; ++m) {
        for (int s = 0; s < 8; ++s) {
            for (int q = 0; q < 4; ++q) {
                for (int i = 0; i < 8; ++i) {
                    const int at = 128 * (2 * m + (q & 1)) + 16 * s + 8 * (q >> 1) + i;
                    EXPECT_EQ(synth::window_lanes[static_cast<std::size_t>(256 * m + 32 * s + 8 * q + i)], t.window[at])
                        << "entry " << at;
                }
            }
        }
    }
}

TEST(ScalarReferences, GranuleKernelEqualsTheReferenceChain) {
    std::mt19937 rng(2024);
    check_granule_kernel(&layer2::requantize_granule, nullptr, rng);
}

TEST(ScalarReferences, CodeReadsEqualTheReferenceReader) {
    std::mt19937 rng(99);
    check_code_reads(&bitstream::read_codes16_scalar, nullptr, rng);
}

// A Layer I set read and requantized lane by lane equals read_l1_samples and
// requantize_l1, and the reader ends at the same bit.
TEST(ScalarReferences, Layer1SetsEqualTheReferenceReads) {
    std::mt19937 rng(4242);
    layer1_set_cases(rng, [](int r, const decoder_state& state, const channel_rows& alloc, const three_parts& scale,
                             const layer1::set_lanes& lanes, const bitstream::bit_reader& br) {
        bitstream::bit_reader ra = br, rb = br;
        three_parts codes{};
        layer1::read_l1_samples(codes, alloc, state, ra);
        sample_sets want{};
        layer1::requantize_l1(codes, alloc, want, state, scale);
        sample_sets got{};
        layer1::decode_l1_set(lanes, rb, got);
        ASSERT_EQ(std::memcmp(want, got, 64 * sizeof(std::int16_t)), 0) << "round " << r;
        for (int i = 64; i < 192; ++i) ASSERT_EQ(got[i], 0) << "written beyond the set";
        ASSERT_EQ(ra.position, rb.position);
        ASSERT_EQ(ra.bit_offset, rb.bit_offset);
    });
}

// The precise synthesis in its plain form: each value's sum formed on its
// own, term by term.  The scalar references run the values side by side (so
// the compiler can widen the loops) and must keep every value's order, which
// these show bit for bit, infinities and NaNs included.
void plain_precise_matrix_set(const float* samples, float* dest) {
    float sums[16], diffs[16], even_terms[8], odd_terms[8], c[32];
    for (int k = 0; k < 16; ++k) {
        sums[k] = samples[k] + samples[31 - k];
        diffs[k] = samples[k] - samples[31 - k];
    }
    for (int k = 0; k < 8; ++k) {
        even_terms[k] = sums[k] + sums[15 - k];
        odd_terms[k] = sums[k] - sums[15 - k];
    }
    for (int j = 0; j < 16; ++j) {
        float acc = precise::odd_coefficients[0][static_cast<std::size_t>(j)] * diffs[0];
        for (int k = 1; k < 16; ++k) {
            acc = acc + precise::odd_coefficients[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] * diffs[k];
        }
        c[2 * j + 1] = acc;
    }
    for (int m = 0; m < 16; ++m) {
        const float* y = (m & 1) != 0 ? odd_terms : even_terms;
        float acc = precise::even_coefficients[0][static_cast<std::size_t>(m)] * y[0];
        for (int k = 1; k < 8; ++k) {
            acc = acc + precise::even_coefficients[static_cast<std::size_t>(k)][static_cast<std::size_t>(m)] * y[k];
        }
        c[2 * m] = acc;
    }
    for (int m = 0; m < 16; ++m) dest[m] = c[16 + m];
    dest[16] = 0.0f;
    for (int m = 0; m < 16; ++m) dest[17 + m] = -c[31 - m];
    for (int m = 0; m < 16; ++m) dest[33 + m] = -c[15 - m];
    for (int m = 0; m < 16; ++m) dest[48 + m] = -c[m];
}

void plain_precise_window_set(const float* ring, std::int32_t position, std::int16_t* out) {
    for (int p = 0; p < 32; ++p) {
        float acc = ring[position + p] * precise::window[static_cast<std::size_t>(p)];
        for (int i = 1; i < 16; ++i) {
            const std::int32_t block = (position + 64 * i) & 1023;
            acc =
                acc + ring[block + ((i & 1) != 0 ? 32 : 0) + p] * precise::window[static_cast<std::size_t>(p + 32 * i)];
        }
        out[p] = precise::to_pcm(acc);
    }
}

TEST(ScalarReferences, PreciseSynthesisEqualsThePlainForm) {
    const precise::precise_fp_scope scope(true);
    std::mt19937 rng(33);
    for (const auto& set : precise_sets(rng)) {
        float want[64], got[64];
        plain_precise_matrix_set(set.data(), want);
        precise::matrix_set(set.data(), got);
        ASSERT_EQ(std::memcmp(want, got, sizeof got), 0);
    }
    precise_rings(rng, [&](const float* ring0, const float* ring1, std::int32_t position) {
        std::int16_t want[2][32], got[32], pair[64];
        plain_precise_window_set(ring0, position, want[0]);
        plain_precise_window_set(ring1, position, want[1]);
        precise::window_set(ring0, position, got);
        ASSERT_EQ(std::memcmp(want[0], got, sizeof got), 0) << "position " << position;
        precise::window_set_pair(ring0, ring1, position, pair);
        for (int p = 0; p < 32; ++p) {
            ASSERT_EQ(pair[2 * p], want[0][p]) << "pair, position " << position;
            ASSERT_EQ(pair[2 * p + 1], want[1][p]) << "pair, position " << position;
        }
    });
}

TEST(ScalarReferences, PreciseGranuleEqualsTheReferenceChain) {
    std::mt19937 rng(99);
    check_precise_granule(&precise::requantize_granule, nullptr, rng);
}

// ---- the choice -------------------------------------------------------------

TEST(KernelChoice, EnvironmentValueSelectsAnAvailableLevel) {
    EXPECT_EQ(simd::level_for("scalar"), level::scalar);
    EXPECT_EQ(simd::level_for("no-such-level"), simd::best_level());
    EXPECT_EQ(simd::level_for(nullptr), simd::best_level());
    for (const level l : simd::kAllLevels) {
        if (simd::level_available(l)) {
            EXPECT_EQ(simd::level_for(simd::level_name(l)), l);
            ASSERT_NE(dsp_for(l), nullptr) << simd::level_name(l);
            EXPECT_EQ(dsp_for(l)->level, l);
            // every entry set (also checked at compile time where the compiler can)
            EXPECT_TRUE(complete(*dsp_for(l))) << simd::level_name(l);
        } else {
            EXPECT_EQ(simd::level_for(simd::level_name(l)), simd::best_level());
            EXPECT_EQ(dsp_for(l), nullptr) << simd::level_name(l);
        }
    }
    // the context in use is that of the active level
    EXPECT_EQ(&active_dsp(), dsp_for(simd::active_level()));
}

}  // namespace
}  // namespace kavomad2::test
