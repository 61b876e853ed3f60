// The precise path: its tables, its kernels at every level against the
// scalar ones (bit for bit, under the environment the driver sets), its
// requantization, and whole ISO streams (the full-accuracy class against the
// high-precision references, per-frame hashes of the PCM as fixtures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "api/decoder.hpp"
#include "common/simd.hpp"
#include "dsp/dsp.hpp"
#include "bitstream/bit_reader.hpp"
#include "layer1/layer1.hpp"
#include "layer1/set_lanes.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "layer2/samples.hpp"
#include "precise/fp_scope.hpp"
#include "precise/kernels.hpp"
#include "precise/requantize.hpp"
#include "precise/state.hpp"
#include "precise/tables.hpp"
#include "support/audio_frames.hpp"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using simd::level;

// ---------------------------------------------------------------- tables

TEST(PreciseTables, CosinesWindowAndFactors) {
    // every cosine as the library's cos gives it, to the float
    const double pi = 3.14159265358979323846;
    // The 32-point cosine sum is split by even and odd subband. The even table needs just eight
    // rows, because row 15 - k would equal row k with the sign of the odd columns turned. The
    // tolerance of 1e-7 leaves room for rounding to float near 1.
    for (int k = 0; k < 16; ++k) {
        for (int j = 0; j < 16; ++j) {
            EXPECT_NEAR(precise::odd_coefficients[k][j], std::cos((2 * k + 1) * (2 * j + 1) * pi / 64.0), 1e-7);
            if (k < 8) {
                EXPECT_NEAR(precise::even_coefficients[k][j], std::cos((2 * k + 1) * j * pi / 32.0), 1e-7);
            }
        }
    }
    // the exact ones: c = 0 (all ones), c = 8 (cos((2k + 1) pi / 4))
    for (int k = 0; k < 8; ++k) EXPECT_EQ(precise::even_coefficients[k][0], 1.0f);
    // Column 8 of row 0 is cos(pi / 4) and of row 1 cos(3 pi / 4), so the two must be the same
    // float with opposite signs.
    EXPECT_EQ(precise::even_coefficients[0][8], static_cast<float>(std::sqrt(0.5)));
    EXPECT_EQ(precise::even_coefficients[1][8], static_cast<float>(-std::sqrt(0.5)));
    EXPECT_EQ(precise::window[0], 0.0f);
    // Entry 256 is the peak of the synthesis window. The table already holds the factor 2^15, so
    // window sums come out in units of 16-bit samples.
    EXPECT_EQ(precise::window[256], static_cast<float>(1.144989014) * 32768.0f);
    // factor: C x 2^(1 - i/3) x 2^-15 per unit of t; index 63 silences
    EXPECT_EQ(precise::factor_table[0][0], static_cast<float>(4.0 / 3.0 * 2.0 / 16384.0 / 4.0 * 2.0));
    // Class 16 has 65535 levels. At index 3 the scale factor is 2^(1 - 1) = 1, which leaves 65536
    // / 65535 / 32768 = 1 / 32767.5.
    EXPECT_FLOAT_EQ(precise::factor_table[16][3], 1.0f / 32767.5f);
    // A zero factor in each class makes index 63 silent without a branch in the requantizer.
    for (const auto& row : precise::factor_table) EXPECT_EQ(row[63], 0.0f);
}

// ---------------------------------------------------------------- requantization

TEST(PreciseRequantize, Layer2LevelsAndSilence) {
    // the smallest class, 3 levels: -2/3, 0, 2/3 of full scale at index 0 (x 2)
    alignas(32) std::uint32_t desc[32][16] = {};
    // The low half of a descriptor word is the class and the high half is 32 - w, the shift that
    // brings a code of w bits to the top of a 32-bit word: 30 for w = 2, 16 for w = 16.
    desc[0][1] = 0u | (30u << 16);   // class 0, w = 2
    desc[1][1] = 16u | (16u << 16);  // class 16, w = 16
    three_parts codes{};
    channel_rows alloc{};
    channel_rows scale{};
    alloc[0][0] = 1;
    alloc[0][1] = 1;
    codes[0][0][0] = 0;
    codes[1][0][0] = 1;
    codes[2][0][0] = 2;
    codes[0][0][1] = 0;
    codes[1][0][1] = 65535;
    codes[2][0][1] = 32767;
    precise::float_sets sets;
    // Fills the result with a pattern no expected value has, so entries the function leaves alone
    // can be told from those it sets to 0.
    std::memset(&sets, 0x7F, sizeof sets);
    precise::requantize_l2(codes, alloc, desc, scale, 1, 27, sets);
    // Code 0 of three levels stands for -2/3, and scale index 0 doubles it to -4/3. Values beyond
    // full scale are normal at this stage; limiting happens when PCM is made.
    EXPECT_FLOAT_EQ(sets[0][0][0], -4.0f / 3.0f);
    EXPECT_EQ(sets[1][0][0], 0.0f);
    EXPECT_FLOAT_EQ(sets[2][0][0], 4.0f / 3.0f);
    // 65535 levels: s''' + D = -1 + 2^-15 for index 0, 1 for the all-ones index
    EXPECT_FLOAT_EQ(sets[0][0][1], -2.0f * 65536.0f / 65535.0f * (1.0f - 1.0f / 32768.0f));
    EXPECT_FLOAT_EQ(sets[1][0][1], 2.0f * 65536.0f / 65535.0f);
    // Code 32767 is the middle one of 65535 levels and must give exactly 0, with no offset left
    // over.
    EXPECT_EQ(sets[2][0][1], 0.0f);
    // every other subband of channel 0 is 0 in all three sets (unallocated,
    // and from the sblimit up); channel 1 is not written
    for (int s = 0; s < 3; ++s) {
        for (int sb = 2; sb < 32; ++sb) EXPECT_EQ(sets[s][0][sb], 0.0f) << s << " " << sb;
    }
    float poison;
    std::memset(&poison, 0x7F, sizeof poison);
    // Compared as bytes, because the point is that the pattern is still there and not what number
    // it makes.
    EXPECT_EQ(std::memcmp(&sets[0][1][0], &poison, 4), 0);
    // index 63 gives silence; the scale factor steps by 2^(-1/3)
    scale[0][0] = 63;
    scale[0][1] = 3;
    precise::requantize_l2(codes, alloc, desc, scale, 1, 27, sets);
    EXPECT_EQ(sets[0][0][0], 0.0f);
    EXPECT_EQ(sets[2][0][0], 0.0f);
    // Index 3 halves the factor of index 0, from 2 to 1, so the all-ones code drops from 2 * 65536
    // / 65535 to half of that.
    EXPECT_FLOAT_EQ(sets[1][0][1], 65536.0f / 65535.0f);
}

TEST(PreciseRequantize, Layer1EqualsLayer2OfTheSameLevels) {
    // allocation a has the levels of the Layer II class with 2^(a+1) - 1 (the
    // contract's layers differ at index 20; these do not); codes of all ones
    // count with their low a + 1 bits
    for (int a = 1; a <= 14; ++a) {
        const int k = precise::layer1_class[static_cast<std::size_t>(a)];
        // Both ends of the audible range, and the neighbours of index 20 on either side.
        for (int i : {0, 19, 20, 21, 62}) {
            // The lowest codes, the middle and the one after it, the highest valid code and the
            // forbidden all-ones code. For a = 3 these are 0, 1, 7, 8, 14 and 15; code 7 is the
            // one that gives 0.
            for (std::uint32_t q : {0u, 1u, (1u << a) - 1u, 1u << a, (2u << a) - 2u, (2u << a) - 1u}) {
                three_parts codes{};
                channel_rows alloc{};
                three_parts scale{};
                alloc[1][5] = a;
                scale[0][1][5] = i;
                codes[0][1][5] = static_cast<std::int32_t>(q | (1u << 20));  // bits above the code do not count
                precise::float_sets l1;
                precise::requantize_l1(codes, alloc, scale, 2, l1);
                alignas(32) std::uint32_t desc[32][16] = {};
                desc[5][a] = static_cast<std::uint32_t>(k) | (static_cast<std::uint32_t>(32 - (a + 1)) << 16);
                three_parts codes2{};
                codes2[0][1][5] = static_cast<std::int32_t>(q);
                precise::float_sets l2;
                precise::requantize_l2(codes2, alloc, desc, scale[0], 2, 32, l2);
                // Exact equality: both layers must reach the same float, not just a close one.
                EXPECT_EQ(l1[0][1][5], l2[0][1][5]) << "a " << a << " i " << i << " q " << q;
                const double levels = (2 << a) - 1;
                // An independent value in double precision. For a = 3, q = 14 and i = 0 it is 2 /
                // 15 * (14 - 8 + 1) * 2 = 28 / 15.
                const double expect = (2.0 / levels) * (static_cast<double>(q & ((2u << a) - 1u)) - (1 << a) + 1) *
                                      std::pow(2.0, 1.0 - i / 3.0);
                // The tolerance is relative, since the values span many powers of two. The small
                // absolute part covers the middle code, whose expected value is 0.
                EXPECT_NEAR(l1[0][1][5], expect, std::abs(expect) * 1e-6 + 1e-30);
                // Channel 0 has no allocation in this subband and must be exactly 0, although
                // channel 1 is coded.
                EXPECT_EQ(l1[0][0][5], 0.0f);
            }
        }
    }
}

TEST(PreciseRequantize, Layer1SetFromLanesEqualsTheReferenceReads) {
    // random allocations (0 to 14), scale indexes (63 included) and sample
    // bytes, one and two channels, joint-stereo bounds 4 to 32: twelve sets
    // through the lane plan equal read_l1_samples and requantize_l1, and the
    // reader ends at the same bit
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(4096);
    for (int round = 0; round < 200; ++round) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        decoder_state state{};
        state.channels = 1 + round % 2;
        state.sblimit = 32;
        state.joint_bound = state.channels == 2 ? 4 * (1 + static_cast<int>(rng() % 8)) : 32;
        channel_rows alloc{};
        three_parts scale{};
        for (int ch = 0; ch < state.channels; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                alloc[ch][sb] =
                    sb >= state.joint_bound && ch == 1 ? alloc[0][sb] : static_cast<std::int32_t>(rng() % 15);
                scale[0][ch][sb] = alloc[ch][sb] == 0 ? 63 : static_cast<std::int32_t>(rng() % 64);
            }
        }
        layer1::set_lanes lanes;
        layer1::plan_l1_lanes(lanes, alloc, scale, state);
        float factors[64];
        precise::plan_factors_l1(factors, alloc, scale, state.channels);
        bitstream::bit_reader a, b;
        const int offset = static_cast<int>(rng() % 8);
        bitstream::br_init(a, bytes.data(), bytes.data(), bytes.data() + bytes.size() - 8, offset);
        bitstream::br_init(b, bytes.data(), bytes.data(), bytes.data() + bytes.size() - 8, offset);
        for (int set = 0; set < 12; ++set) {
            precise::float_sets got;
            precise::float_sets want;
            precise::requantize_l1_set(lanes, factors, a, got[0]);
            three_parts codes{};
            layer1::read_l1_samples(codes, alloc, state, b);
            precise::requantize_l1(codes, alloc, scale, state.channels, want);
            for (int ch = 0; ch < state.channels; ++ch) {
                for (int sb = 0; sb < 32; ++sb) {
                    ASSERT_EQ(got[0][ch][sb], want[0][ch][sb])
                        << "round " << round << " set " << set << " ch " << ch << " sb " << sb;
                }
            }
            ASSERT_EQ(a.position, b.position);
            ASSERT_EQ(a.bit_offset, b.bit_offset);
        }
    }
}

// ---------------------------------------------------------------- kernels

// (every precise kernel at every level against the scalar one, and the scalar
// granule kernel against the reference chain: kernels_test.cpp)

TEST(PreciseSynthesis, SilenceImpulseAndClipping) {
    const precise::kernels& k = dsp_for(level::scalar)->precise;
    const precise::precise_fp_scope scope(false);
    alignas(32) float ring[1024] = {};
    std::int16_t out[32];
    k.window_set(ring, 0, out);
    for (std::int16_t v : out) EXPECT_EQ(v, 0);
    // a full-scale DC subband 0 sample: matrixed values all cos((16 + i) pi / 64)
    float set[32] = {};
    // A single sample of 1 in subband 0 makes the matrix output equal its first column, so the 64
    // values can be checked against the cosine directly.
    set[0] = 1.0f;
    k.matrix_set(set, ring);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(ring[i], std::cos((16 + i) * 3.14159265358979323846 / 64.0), 2e-7) << i;
    }
    // Here the angle is (16 + 16) pi / 64 = pi / 2. The true value is 0 and has to be stored as
    // exactly that, where the library cosine would leave a tiny remainder.
    EXPECT_EQ(ring[16], 0.0f);
    // window sums past 16 bits clip, never wrap
    for (float& v : ring) v = 200.0f;
    // Blocks of 32 with opposite signs give window sums far outside 16 bits, so some samples must
    // sit at the ends of the range.
    for (int i = 0; i < 1024; ++i) ring[i] = (i / 32) % 2 ? 300.0f : -300.0f;
    k.window_set(ring, 0, out);
    bool clipped = false;
    for (std::int16_t v : out) clipped = clipped || v == 32767 || v == -32768;
    EXPECT_TRUE(clipped);
    EXPECT_EQ(precise::to_pcm(1e9f), 32767);
    EXPECT_EQ(precise::to_pcm(-1e9f), -32768);
    EXPECT_EQ(precise::to_pcm(32766.5f), 32766);  // ties to even
    EXPECT_EQ(precise::to_pcm(-2.5f), -2);
    // The largest float below 0.5. Adding 0.5 and cutting off would round the sum up to 1 and
    // return 1, so this catches that way of rounding.
    EXPECT_EQ(precise::to_pcm(0.49999997f), 0);
    // Rounds to the lowest value by itself, just inside the range, so it checks the edge where
    // limiting begins.
    EXPECT_EQ(precise::to_pcm(-32767.6f), -32768);
    // A NaN has to give one fixed sample, because the kernels are compared bit for bit on damaged
    // rings as well.
    EXPECT_EQ(precise::to_pcm(std::numeric_limits<float>::quiet_NaN()), -32768);
    EXPECT_EQ(precise::to_pcm(std::numeric_limits<float>::infinity()), 32767);
}

// ---------------------------------------------------------------- frames

// Layer I, one channel, 448 kbit/s at 44.1 kHz: every subband at allocation
// 8 and scale index 0, codes at the extremes of both signs in turns of sets,
// so that the window sums go far beyond 16 bits.
built_frame loud_layer1_frame(int crc_present, std::uint16_t crc_xor) {
    header_fields h;
    h.layer = 1;
    h.mode = 3;
    h.bitrate_index = 14;
    h.crc_present = crc_present;
    layer1_content c;
    for (int sb = 0; sb < 32; ++sb) {
        c.alloc[0][sb] = 8;
        c.scale[0][sb] = 0;
        // Allocation 8 has 9-bit codes with 511 levels, so 510 is the highest valid code and 0 the
        // lowest. They stand for 255 * 2 / 511 * 2, about 1.996, and its negative. Sets 0 to 2 and
        // 6 to 8 are high, 3 to 5 and 9 to 11 low.
        for (int s = 0; s < 12; ++s) c.codes[s][0][sb] = (s / 3) % 2 != 0 ? 0 : 510;
    }
    // A value of 0 for crc_xor leaves the check word right; another value spoils it, and the audio
    // data stays the same.
    return build_layer1(h, c, crc_xor);
}

TEST(PreciseDriver, OverloadClipsNeverWraps) {
    const auto frame = loud_layer1_frame(0, 0);
    const std::vector<std::uint8_t> data = stream_of({frame, frame, frame});
    test_decoder d;
    precise::precise_state ps;
    // The precise path has a state of its own beside decoder_state. It is reset once before the
    // first frame, and both are then kept from frame to frame.
    precise::reset(ps);
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    std::size_t offset = 0;
    int clipped = 0;
    for (int f = 0; f < 3; ++f) {
        decode_io io{};
        io.input = data.data() + offset;
        io.output = pcm.data();
        // The driver is told how many bits are left, not bytes, and the number shrinks as the
        // offset moves on.
        io.input_bits = static_cast<std::int32_t>((data.size() - offset) * 8);
        api::decode_frame_precise(io, *d.state, ps);
        ASSERT_EQ(io.status, STATUS_OK);
        ASSERT_EQ(io.output_bytes, 768);
        for (int i = 0; i < 384; ++i) {
            clipped += pcm[static_cast<std::size_t>(i)] == 32767 || pcm[static_cast<std::size_t>(i)] == -32768 ? 1 : 0;
            // a wrap would jump from one end of the range to the other
            if (i > 0) {
                // Real neighbours differ by less even in this signal, while a wrap would make a
                // step of about 65535. The first sample of a frame is not compared with the last
                // one of the frame before.
                ASSERT_LT(std::abs(pcm[static_cast<std::size_t>(i)] - pcm[static_cast<std::size_t>(i - 1)]), 50000)
                    << "frame " << f << " sample " << i;
            }
        }
        offset = static_cast<std::size_t>(io.input - data.data());
    }
    // Makes sure that the signal really overloads; without clipped samples the check for wraps
    // would prove nothing.
    EXPECT_GT(clipped, 20);
}

TEST(PreciseDriver, OutcomesAsTheContractsAndNothingWrittenOnCrcMismatch) {
    // a good protected frame, one whose CRC word is spoilt, and a frame with
    // allocation 15 (rejected): the same outcome fields as the contract's,
    // and no output for the spoilt one
    header_fields bad_h;
    bad_h.layer = 1;
    bad_h.mode = 3;
    layer1_content bad;
    // Allocation 15 is forbidden in Layer I, so the decoder must reject this frame.
    bad.alloc[0][3] = 15;
    const std::vector<std::uint8_t> data =
        stream_of({loud_layer1_frame(1, 0), loud_layer1_frame(1, 0x0101), build_layer1(bad_h, bad)});
    // Each path has its own decoder, so the state one leaves behind cannot influence the outcome
    // of the other.
    test_decoder contract;
    test_decoder twin;
    precise::precise_state ps;
    precise::reset(ps);
    std::size_t offset = 0;
    for (int f = 0; f < 3; ++f) {
        // Poisoned anew for each frame, so the samples of frame 0 cannot be taken for output of a
        // later one.
        auto want_pcm = poisoned_output();
        auto got_pcm = poisoned_output();
        const decode_io want = contract.call(data, offset, want_pcm.data());
        decode_io got{};
        got.input = data.data() + offset;
        got.output = got_pcm.data();
        got.input_bits = static_cast<std::int32_t>((data.size() - offset) * 8);
        // A value that neither path returns, so a field the driver forgets to set cannot match by
        // chance.
        got.output_bytes = -7;
        got.bits_used = -7;
        api::decode_frame_precise(got, *twin.state, ps);
        EXPECT_EQ(got.status, want.status) << "frame " << f;
        EXPECT_EQ(got.input, want.input) << "frame " << f;
        EXPECT_EQ(got.output_bytes, want.output_bytes) << "frame " << f;
        EXPECT_EQ(got.bits_used, want.bits_used) << "frame " << f;
        EXPECT_EQ(all_poison(got_pcm), all_poison(want_pcm)) << "frame " << f;
        // Output appears for frame 0 alone: frame 1 fails its CRC and frame 2 is rejected.
        EXPECT_EQ(all_poison(got_pcm), f != 0) << "frame " << f;
        // A CRC mismatch still returns STATUS_OK, so a caller cannot learn from the status alone
        // that no samples were written.
        EXPECT_EQ(got.status, f == 2 ? STATUS_BAD_ALLOC : STATUS_OK) << "frame " << f;
        // Both paths continue from the contract's position, so one wrong input pointer is reported
        // once and does not shift the frames after it.
        offset = static_cast<std::size_t>(want.input - data.data());
    }
}

// ---------------------------------------------------------------- streams

const char* const kIsoStreams[] = {"l1-fl1",  "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",  "l1-fl6",  "l1-fl7", "l1-fl8",
                                   "l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

// A whole stream through decode_frame_precise, frame by frame from its first
// byte (the host of the contract's hashes: continue at input after status 0).
std::vector<std::vector<std::int16_t>> decode_precise(const std::vector<std::uint8_t>& data) {
    std::vector<std::vector<std::int16_t>> frames;
    // The copy is exactly as long as the stream, so a read beyond the last byte leaves the
    // allocation and a memory checker can see it. An empty stream still gets one byte.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[data.size() ? data.size() : 1]);
    if (!data.empty()) std::memcpy(block.get(), data.data(), data.size());
    auto state = std::make_unique<decoder_state>();
    auto ps = std::make_unique<precise::precise_state>();
    precise::reset(*ps);
    frame_header header{};
    // The decoder state must be set up before the first frame and given back through the matching
    // exit call below.
    KavoMPEGAudioDecode2Init(state.get(), &header);
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io{};
    io.input = block.get();
    io.output = pcm.data();
    const std::uint8_t* end = block.get() + data.size();
    while (io.input < end) {
        io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
        const std::uint8_t* before = io.input;
        api::decode_frame_precise(io, *state, *ps);
        // Ends at the first frame that is not decoded, keeping those before it. The second
        // condition prevents an endless loop if a call succeeds without moving the input.
        if (io.status != STATUS_OK || io.input == before) break;
        // output_bytes counts bytes, so half of it is the number of samples. A frame without
        // output stays in the list as an empty entry and keeps the numbering right.
        frames.emplace_back(pcm.begin(), pcm.begin() + io.output_bytes / 2);
    }
    KavoMPEGAudioDecode2Exit(state.get());
    return frames;
}

// tests/fixtures/precise-pcm.txt: "stream frame sha256" per frame.
std::vector<std::string> fixture_lines(const std::string& stream) {
    std::ifstream in(std::string(KAVOMAD2_TEST_FIXTURES) + "/precise-pcm.txt");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // The space after the name keeps one stream from matching a longer name that begins the
        // same way. A missing file gives no lines, which the caller reports as a failure.
        if (line.rfind(stream + " ", 0) == 0) out.push_back(line);
    }
    return out;
}

class PreciseIso : public ::testing::TestWithParam<const char*> {};

TEST_P(PreciseIso, FullAccuracyAgainstTheReference) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto dir = vectors_dir() / "iso";
    const auto frames = decode_precise(read_file(dir / (std::string(GetParam()) + ".bit")));
    const auto ref_bytes = read_file(dir / (std::string(GetParam()) + ".pcm"));
    std::vector<std::int16_t> pcm;
    for (const auto& f : frames) pcm.insert(pcm.end(), f.begin(), f.end());
    ASSERT_FALSE(pcm.empty());
    // over the decoded length (the references run on past it, then zeros)
    const std::size_t n = std::min(pcm.size(), ref_bytes.size() / 2);
    double sum_sq = 0;
    int max_abs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Joins the low and high byte and turns the result into a signed sample: FF FF becomes -1.
        const auto ref = static_cast<std::int16_t>(ref_bytes[2 * i] | (ref_bytes[2 * i + 1] << 8));
        const int d = pcm[i] - ref;
        // Squared in double, since the square of a large difference between two samples does not
        // fit an int.
        sum_sq += static_cast<double>(d) * d;
        max_abs = std::max(max_abs, std::abs(d));
    }
    const double rms = std::sqrt(sum_sq / static_cast<double>(n));
    std::printf("[ accuracy ] %s: frames %zu, RMS %.4f LSB, max %d LSB\n", GetParam(), frames.size(), rms, max_abs);
    // The limit is about 0.289 LSB, the error that ideal rounding to 16 bits makes on average,
    // here measured against the rounded reference.
    EXPECT_LT(rms, 1.0 / std::sqrt(12.0));  // 2^-15 / sqrt(12) of full scale
    EXPECT_LE(max_abs, 2);                  // 2^-14 of full scale
}

TEST_P(PreciseIso, EveryFrameMatchesItsHash) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto lines = fixture_lines(GetParam());
    ASSERT_FALSE(lines.empty()) << "no fixture lines for " << GetParam();
    const auto frames = decode_precise(read_file(vectors_dir() / "iso" / (std::string(GetParam()) + ".bit")));
    ASSERT_EQ(frames.size(), lines.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::ostringstream want;
        want << GetParam() << " " << i + 1 << " " << pcm_sha256_hex(frames[i]);
        ASSERT_EQ(want.str(), lines[i]) << "first differing frame";
    }
}

// The host's floating-point state: another rounding mode, flush-to-zero and
// denormals-are-zero, unmasked exceptions, another x87 precision.  None may
// change a sample, and the host gets its state back.
TEST(PreciseHostState, ControlStateChangesNoSampleAndComesBack) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto dir = vectors_dir() / "iso";
    const auto l1 = read_file(dir / "l1-fl8.bit");
    const auto l2 = read_file(dir / "l2-fl13.bit");
    // The references are made under the state the program started with, before a control register
    // is touched.
    const auto want1 = decode_precise(l1);
    const auto want2 = decode_precise(l2);
    ASSERT_FALSE(want1.empty());
    ASSERT_FALSE(want2.empty());
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    // Three values that change the rounding bits, one that turns on flush-to-zero and
    // denormals-are-zero, and 0, which unmasks the exceptions so that an inexact result would
    // already trap.
    for (const unsigned csr : {0x3F80u, 0x5F80u, 0x7F80u, 0x9FC0u, 0x0000u}) {
        _mm_setcsr(csr);
        const auto got1 = decode_precise(l1);
        const auto got2 = decode_precise(l2);
        const unsigned after = _mm_getcsr();
        // The normal state returns before the comparisons and messages, which must not run with
        // exceptions unmasked or odd rounding.
        _mm_setcsr(saved);
        // The register also holds the sticky exception flags, which are clear in the values set
        // here. Equality therefore means that decoding left no flag behind either.
        EXPECT_EQ(after, csr) << std::hex << "MXCSR " << csr << " not given back";
        EXPECT_TRUE(got1 == want1 && got2 == want2) << std::hex << "MXCSR " << csr;
    }
#elif defined(__i386__)
    const auto control_word = [] {
        std::uint16_t cw;
        asm volatile("fnstcw %0" : "=m"(cw));
        return cw;
    };
    // Pending exception flags are cleared before the new word is loaded; otherwise a flag left
    // from earlier work would trap as soon as the word unmasks it.
    const auto set_control_word = [](std::uint16_t cw) { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); };
    const std::uint16_t saved = control_word();
    // 24-, 53- and 64-bit precision; the three other rounding modes; every exception unmasked
    for (const std::uint16_t cw :
         std::initializer_list<std::uint16_t>{0x007F, 0x027F, 0x037F, 0x067F, 0x0A7F, 0x0E7F, 0x0240}) {
        set_control_word(cw);
        const auto got1 = decode_precise(l1);
        const auto got2 = decode_precise(l2);
        const std::uint16_t after = control_word();
        // As with MXCSR, the saved word is put back before the checks run.
        set_control_word(saved);
        EXPECT_EQ(after, cw) << std::hex << "control word " << cw << " not given back";
        EXPECT_TRUE(got1 == want1 && got2 == want2) << std::hex << "control word " << cw;
    }
#else
    GTEST_SKIP() << "no x86 control state here";
#endif
}

INSTANTIATE_TEST_SUITE_P(Iso, PreciseIso, ::testing::ValuesIn(kIsoStreams), [](const auto& stream_info) {
    std::string s = stream_info.param;
    // GoogleTest names may hold letters, digits and underscores but no hyphen, so l1-fl1 becomes
    // l1_fl1 in the test name. The parameter itself keeps the hyphen, which the file names need.
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
});

}  // namespace
}  // namespace kavomad2::test
