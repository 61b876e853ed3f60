// The CRC-16 of protected frames: the check itself, the fields it covers, and
// what a mismatch does to a decode call.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/crc.hpp"
#include "bitstream/header.hpp"
#include "layer2/alloc_tables.hpp"
#include "support/audio_frames.hpp"
#include "support/bit_writer.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using bitstream::crc16_feed;

// crc16_feed updates the accumulator in place, so successive calls extend one message and acc must
// be set back to 0xFFFF before each new one. The fixed values anchor the fast routine on its own;
// the later tests compare it with a bit-by-bit one.
TEST(Crc16, CheckValues) {
    std::uint16_t acc = 0xFFFF;
    for (const char c : std::string("123456789")) crc16_feed(static_cast<std::uint8_t>(c), 8, acc);
    EXPECT_EQ(acc, 0xAEE7);

    acc = 0xFFFF;
    crc16_feed(0x9064, 16, acc);  // the 16 header bits after the protection bit of FF FC 90 64
    EXPECT_EQ(acc, 0x615C);

    for (const std::uint16_t start : {std::uint16_t{0x0000}, std::uint16_t{0x1234}, std::uint16_t{0xFFFF}}) {
        acc = start;
        // A field of zero bits must leave the accumulator alone, even with all value bits set; a
        // shift by the full word width is the usual trap here.
        crc16_feed(0xFFFFFFFFu, 0, acc);
        EXPECT_EQ(acc, start);
    }
    // only the low n bits count, and fields may be split anywhere
    std::uint16_t a = 0xFFFF, b = 0xFFFF;
    // The upper half, 0xABCD, must not leak into the result.
    crc16_feed(0xABCD9064u, 16, a);
    // 1001, 00, 000 and 1100100 joined are 1001 0000 0110 0100, again 0x9064, so the result must
    // match the single 16-bit feed.
    crc16_feed(0x9, 4, b), crc16_feed(0x0, 2, b), crc16_feed(0x0, 3, b), crc16_feed(0x64, 7, b);
    EXPECT_EQ(a, 0x615C);
    EXPECT_EQ(b, 0x615C);
}

TEST(Crc16, HeaderPartOfTheCoverFunctions) {
    // The same header as in the check above, this time parsed into fields and fed by the cover
    // function, so 0x615C must come out again.
    const std::uint8_t bytes[8] = {0xFF, 0xFC, 0x90, 0x64, 0, 0, 0, 0};
    bitstream::bit_reader br;
    bitstream::br_init(br, bytes, bytes, bytes + 8, 0);
    // Passes the 12 sync bits, so that the field reader starts at the ID bit.
    bitstream::br_skip_bits(br, 12);
    frame_header h{};
    bitstream::read_header_fields(h, br);
    // The protection bit is inverted: it is 0 in FC, which means that a check word is present.
    ASSERT_EQ(h.crc_present, 1);
    decoder_state st{};
    st.header = &h;
    st.channels = 2;
    st.sblimit = 0;  // a Layer II cover with no subbands: the header part alone
    st.joint_bound = 0;
    // 32 subbands of 16 entries. With sblimit 0 no row counts, but the state still gets a valid
    // table.
    alloc_entry table[32 * 16] = {};
    st.alloc_table = table;
    const bitstream::alloc_rows zeros{};
    std::uint16_t got = 0;
    bitstream::crc_cover_layer2(st, zeros, zeros, got);
    EXPECT_EQ(got, 0x615C);
}

// The cover functions from their definition: the fields in stream order and
// width, fed one bit at a time.
bitwise_crc reference_header(const frame_header& h) {
    // The widths add up to 16, the second half of the header. ID, layer and protection bit are
    // left out because the check does not cover them, and the order must stay that of the stream.
    bitwise_crc c;
    c.feed(static_cast<std::uint32_t>(h.bitrate_index), 4), c.feed(static_cast<std::uint32_t>(h.sampling_frequency), 2);
    c.feed(static_cast<std::uint32_t>(h.padding_bit), 1), c.feed(static_cast<std::uint32_t>(h.private_bit), 1);
    c.feed(static_cast<std::uint32_t>(h.mode), 2), c.feed(static_cast<std::uint32_t>(h.mode_extension), 2);
    c.feed(static_cast<std::uint32_t>(h.copyright), 1), c.feed(static_cast<std::uint32_t>(h.original), 1);
    c.feed(static_cast<std::uint32_t>(h.emphasis), 2);
    return c;
}

// Below the bound each channel has its own 4-bit field; from the bound on, one field, taken from
// channel 0, serves both. Two channels with bound 8 give 16 + 4 * (2 * 8 + 24) = 176 bits.
bitwise_crc reference_layer1(const frame_header& h, int channels, int bound, const bitstream::alloc_rows& alloc) {
    bitwise_crc c = reference_header(h);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) c.feed(static_cast<std::uint32_t>(alloc[ch][sb]), 4);
    }
    return c;
}

bitwise_crc reference_layer2(const frame_header& h, int channels, int bound, int sblimit, const alloc_entry* table,
                             const bitstream::alloc_rows& alloc, const bitstream::alloc_rows& scfsi) {
    bitwise_crc c = reference_header(h);
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
            // The field width depends on the subband and is read from the first entry of its row
            // of 16.
            c.feed(static_cast<std::uint32_t>(alloc[ch][sb]), table[sb * 16].code_bits);
        }
    }
    // A second pass, because the stream holds every allocation before the first scfsi. It runs
    // over all channels even above the bound: a shared allocation still has an scfsi per channel,
    // so alloc[1] must hold a copy of alloc[0] there.
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (alloc[ch][sb] != 0) c.feed(static_cast<std::uint32_t>(scfsi[ch][sb]), 2);
        }
    }
    return c;
}

frame_header random_header(std::mt19937& rng, int layer) {
    // The limit is inclusive: u(14) gives 0 to 14.
    auto u = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
    frame_header h{};
    h.id = 1, h.layer = layer, h.crc_present = 1;
    // Bitrate index 15 and sampling frequency 3 are invalid in the standard and are not drawn.
    h.bitrate_index = u(14), h.sampling_frequency = u(2), h.padding_bit = u(1), h.private_bit = u(1);
    h.mode = u(3), h.mode_extension = u(3), h.copyright = u(1), h.original = u(1), h.emphasis = u(3);
    return h;
}

// A frame's first 48 bits: sync word and the header's first bits (not
// covered), the header's last 16 bits, the check word.
bit_writer frame_start(const frame_header& h, std::uint32_t check_word) {
    bit_writer w;
    w.put(0xFFF, 12).put(1, 1).put(static_cast<std::uint32_t>(4 - h.layer), 2).put(0, 1);
    w.put(static_cast<std::uint32_t>(h.bitrate_index), 4).put(static_cast<std::uint32_t>(h.sampling_frequency), 2);
    w.put(static_cast<std::uint32_t>(h.padding_bit), 1).put(static_cast<std::uint32_t>(h.private_bit), 1);
    w.put(static_cast<std::uint32_t>(h.mode), 2).put(static_cast<std::uint32_t>(h.mode_extension), 2);
    w.put(static_cast<std::uint32_t>(h.copyright), 1).put(static_cast<std::uint32_t>(h.original), 1);
    w.put(static_cast<std::uint32_t>(h.emphasis), 2);
    return w.put(check_word, 16);
}

// The cover functions (and the check from a frame's bytes) against the
// bitwise definition.
TEST(Crc16, CoverFunctionsEqualTheBitwiseDefinition) {
    // A fixed seed makes a failing trial repeatable. The engine's sequence is fixed by the C++
    // standard, but the distribution's is not, so trial numbers may differ between standard
    // libraries.
    std::mt19937 rng(2024);
    auto u = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
    for (int trial = 0; trial < 3000; ++trial) {
        frame_header h = random_header(rng, 1);
        decoder_state st{};
        st.header = &h;
        st.channels = h.mode == 3 ? 1 : 2;
        st.sblimit = 32;
        // Only mode 1, joint stereo, has a lower bound: 4, 8, 12 or 16 for extensions 0 to 3.
        // Otherwise 32 leaves every subband separate.
        st.joint_bound = h.mode == 1 ? 4 * (h.mode_extension + 1) : 32;
        bitstream::alloc_rows alloc{};
        for (int sb = 0; sb < 32; ++sb) {
            alloc[0][sb] = u(14);
            // From the bound on both channels share one field, so channel 1 repeats channel 0, as
            // it would after parsing.
            alloc[1][sb] = sb < st.joint_bound ? u(14) : alloc[0][sb];
        }
        std::uint16_t got = 0;
        bitstream::crc_cover_layer1(st, alloc, got);
        const bitwise_crc want = reference_layer1(h, st.channels, st.joint_bound, alloc);
        ASSERT_EQ(got, want.acc) << "Layer I trial " << trial;
        // the same fields as a frame holds them, checked from its bytes
        bit_writer w = frame_start(h, static_cast<std::uint32_t>(u(0xFFFF)));
        // Written in the order the reference feeds the fields. The check word in front is random,
        // so a result that took it in would not match.
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < st.joint_bound ? st.channels : 1); ++ch) {
                w.put(static_cast<std::uint32_t>(alloc[ch][sb]), 4);
            }
        }
        // Counts only the bits after the check word, here the allocation fields; the 16 header
        // bits are covered as well but are not part of this number.
        const auto covered = static_cast<std::int32_t>(w.bits()) - 48;
        w.put(static_cast<std::uint32_t>(u(0xFFFF)), 16).pad_to(w.bytes().size() + 8);  // sample bits: not covered
        ASSERT_EQ(bitstream::crc_of_frame_bits(w.bytes().data(), covered), want.acc)
            << "Layer I bytes, trial " << trial;
    }
    std::vector<alloc_entry> tables[4];
    for (int t = 0; t < 4; ++t) {
        tables[t].resize(32 * 16);
        // The builder needs somewhere to put its descriptors; the check uses just the field
        // widths, so they are dropped.
        std::uint32_t desc[32][16];
        layer2::build_alloc_table(t, tables[t].data(), desc);
    }
    for (int trial = 0; trial < 3000; ++trial) {
        frame_header h = random_header(rng, 2);
        // Drawn apart from the header, so bitrate and table need not belong together; the cover
        // depends only on the state's table and limits.
        const int t = u(3);
        decoder_state st{};
        st.header = &h;
        st.alloc_table = tables[t].data();
        st.channels = h.mode == 3 ? 1 : 2;
        st.sblimit = layer2::kAllocTableDescs[static_cast<std::size_t>(t)].sblimit;
        st.joint_bound = h.mode == 1 ? 4 * (h.mode_extension + 1) : st.sblimit;  // may lie above sblimit
        bitstream::alloc_rows alloc{}, scfsi{};
        for (int sb = 0; sb < 32; ++sb) {
            // Above sblimit the width is 0, the draw becomes u(0) and the allocation stays 0. A
            // width of 4 gives the full range 0 to 15.
            const int width = sb < st.sblimit ? tables[t][static_cast<std::size_t>(sb * 16)].code_bits : 0;
            const int a0 = u((1 << width) - 1);
            alloc[0][sb] = a0;
            alloc[1][sb] = sb < st.joint_bound ? u((1 << width) - 1) : a0;
            scfsi[0][sb] = u(3), scfsi[1][sb] = u(3);  // also where nothing is allocated: never fed
        }
        std::uint16_t got = 0;
        bitstream::crc_cover_layer2(st, alloc, scfsi, got);
        const bitwise_crc want =
            reference_layer2(h, st.channels, st.joint_bound, st.sblimit, st.alloc_table, alloc, scfsi);
        ASSERT_EQ(got, want.acc) << "Layer II trial " << trial << " table " << t;
        bit_writer w = frame_start(h, static_cast<std::uint32_t>(u(0xFFFF)));
        for (int sb = 0; sb < st.sblimit; ++sb) {
            for (int ch = 0; ch < (sb < st.joint_bound ? st.channels : 1); ++ch) {
                w.put(static_cast<std::uint32_t>(alloc[ch][sb]),
                      tables[t][static_cast<std::size_t>(sb * 16)].code_bits);
            }
        }
        // The scfsi pairs follow all allocations and exist only where something is allocated, as
        // in reference_layer2.
        for (int sb = 0; sb < st.sblimit; ++sb) {
            for (int ch = 0; ch < st.channels; ++ch) {
                if (alloc[ch][sb] != 0) w.put(static_cast<std::uint32_t>(scfsi[ch][sb]), 2);
            }
        }
        // Unlike in Layer I, this need not be a multiple of 8, since field widths vary and each
        // scfsi adds 2 bits. The check then has to stop inside a byte, and the random bits put
        // right behind would show if it read on.
        const auto covered = static_cast<std::int32_t>(w.bits()) - 48;
        w.put(static_cast<std::uint32_t>(u(0xFFFF)), 16).pad_to(w.bytes().size() + 8);
        ASSERT_EQ(bitstream::crc_of_frame_bits(w.bytes().data(), covered), want.acc)
            << "Layer II bytes, trial " << trial << " table " << t;
    }
}

// The random trials compare two computations that could share a wrong idea of how much is covered;
// here the bit counts are worked out by hand as well.
TEST(Crc16, BitsCoveredByTheExamples) {
    std::mt19937 rng(3);
    auto u = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
    bitstream::alloc_rows alloc{};
    for (auto& row : alloc) {
        for (auto& a : row) a = u(14);
    }
    frame_header h{};
    h.layer = 1, h.bitrate_index = 12;
    decoder_state st{};
    st.header = &h;
    std::uint16_t got = 0;

    // Mono: 16 header bits and 32 fields of 4 bits make 144.
    h.mode = 3, st.channels = 1, st.sblimit = st.joint_bound = 32;
    bitstream::crc_cover_layer1(st, alloc, got);
    bitwise_crc want = reference_layer1(h, 1, 32, alloc);
    EXPECT_EQ(want.fed, 144);
    EXPECT_EQ(got, want.acc);

    // Extension 1 puts the bound at 4 * (1 + 1) = 8, so 8 subbands have two fields and 24 have
    // one: 16 + 4 * 40 = 176.
    h.mode = 1, h.mode_extension = 1, st.channels = 2, st.joint_bound = 8;
    // Restores the rule that channel 1 repeats channel 0 from the bound on, which the independent
    // draws above broke.
    for (int sb = 8; sb < 32; ++sb) alloc[1][sb] = alloc[0][sb];
    bitstream::crc_cover_layer1(st, alloc, got);
    want = reference_layer1(h, 2, 8, alloc);
    EXPECT_EQ(want.fed, 176);
    EXPECT_EQ(got, want.acc);

    // Layer II with every allocation 0: header and allocation fields only
    std::vector<alloc_entry> table(32 * 16);
    std::uint32_t desc[32][16];
    layer2::build_alloc_table(0, table.data(), desc);
    h.layer = 2, h.mode = 0, h.mode_extension = 0;
    st.alloc_table = table.data(), st.sblimit = st.joint_bound = 27, st.channels = 2;
    const bitstream::alloc_rows zeros{};
    bitstream::alloc_rows scfsi;
    // All scfsi are set to 3 so that feeding any of them would change the sum; with every
    // allocation 0, none may be fed.
    for (auto& row : scfsi) std::fill(std::begin(row), std::end(row), 3);
    bitstream::crc_cover_layer2(st, zeros, scfsi, got);
    want = reference_layer2(h, 2, 27, 27, table.data(), zeros, scfsi);
    // Table 0 has 11 subbands with 4-bit fields, 12 with 3 and 4 with 2, together 27. For two
    // channels that is 16 + 2 * 88 = 192 bits.
    EXPECT_EQ(want.fed, 16 + 2 * (11 * 4 + 12 * 3 + 4 * 2));
    EXPECT_EQ(got, want.acc);
}

// ---- protected frames through the decoder ----

// Every frame of a stream decoded by one state into a poisoned buffer: the
// protected ones must all pass their check (a mismatch writes nothing).
TEST(CrcFrames, EveryProtectedConformanceFramePasses) {
    KAVOMAD2_REQUIRE_VECTORS();
    int protected_streams = 0;
    for (const auto& s : expected_streams()) {
        const auto data = read_file(vectors_dir() / "iso" / (s.name + ".bit"));
        // One decoder per stream, so that each frame continues from the synthesis history of the
        // one before.
        test_decoder d;
        std::size_t offset = 0;
        int frames = 0, protected_frames = 0;
        while (offset < data.size()) {
            // Poisoned afresh for each frame; samples left by the previous frame would otherwise
            // hide a frame that wrote nothing.
            auto out = poisoned_output();
            const decode_io io = d.call(data, offset, out.data());
            // Any status but OK ends the stream, be it the end of data or an error. The frame
            // count below tells a normal end from an early one.
            if (io.status != STATUS_OK) break;
            ++frames;
            if (d.header.crc_present == 1) {
                ++protected_frames;
                const std::vector<std::int16_t> written(out.begin(), out.begin() + io.output_bytes / 2);
                ASSERT_FALSE(all_poison(written)) << s.name << ": frame " << frames << " failed its CRC";
            }
            // The call has moved the input pointer to the next frame; the difference turns it back
            // into an offset.
            offset = static_cast<std::size_t>(io.input - data.data());
        }
        EXPECT_EQ(frames, static_cast<int>(s.frames.size())) << s.name;
        if (protected_frames > 0) ++protected_streams;
        // Protection is expected for a whole stream or not at all, so a header misread halfway
        // would show up here.
        EXPECT_TRUE(protected_frames == 0 || protected_frames == frames) << s.name;
    }
    // Keeps the test from passing with nothing checked, should protection stop being recognised.
    EXPECT_GE(protected_streams, 12);
}

// The first frame of a conformance stream, with what the decoder made of it.
struct first_frame {
    std::vector<std::uint8_t> bytes;  // the frame and the stream's next bytes
    decoder_state st{};
    frame_header h{};
    // The input pointer in here points into bytes. Moving the struct keeps it valid, because a
    // moved vector keeps its buffer; a copy would leave it pointing into the other object.
    decode_io io{};
    std::size_t alloc_bits = 0;  // bits of the allocation fields after the CRC word
};

first_frame decode_first(const std::string& name) {
    first_frame f;
    const auto data = read_file(vectors_dir() / "iso" / (name + ".bit"));
    // At most 8192 bytes, as the flip test copies them once for every bit it tries.
    f.bytes.assign(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 8192));
    test_decoder d;
    auto out = poisoned_output();
    f.io = d.call(f.bytes, 0, out.data());
    // Copied out because the decoder, and the state it owns, ends with this function.
    f.st = *d.state;
    f.h = d.header;
    // A joint bound may lie above sblimit; subbands from sblimit on have no allocation field.
    const int bound = std::min(f.st.joint_bound, f.st.sblimit);
    for (int sb = 0; sb < f.st.sblimit; ++sb) {
        const int width = f.h.layer == 1 ? 4 : d.state->alloc_table[sb * 16].code_bits;
        f.alloc_bits += static_cast<std::size_t>(width * (sb < bound ? f.st.channels : 1));
    }
    f.st.alloc_table = nullptr;  // the block goes with the decoder
    return f;
}

class CrcBitFlips : public ::testing::TestWithParam<std::string> {};

TEST_P(CrcBitFlips, AllocationAndHeaderFlipsFailTheCheckSampleFlipsDoNot) {
    KAVOMAD2_REQUIRE_VECTORS();
    const first_frame f = decode_first(GetParam());
    ASSERT_EQ(f.io.status, STATUS_OK);
    ASSERT_EQ(f.h.crc_present, 1);
    // private, copyright and original bits, then every allocation bit
    std::vector<std::size_t> covered = {23, 28, 29};
    // Bit 48 is the first after 32 header bits and the 16-bit check word. The three header bits
    // listed above change neither frame length nor layout, so a decoder that ignored the check
    // would decode the frame as usual.
    for (std::size_t b = 48; b < 48 + f.alloc_bits; ++b) covered.push_back(b);
    int mismatches = 0;
    for (const std::size_t bit : covered) {
        auto bytes = f.bytes;
        flip_bit(bytes, bit);
        // A new decoder for each flip, so its history starts out empty and can be compared below
        // with that of an untouched one.
        test_decoder d;
        auto out = poisoned_output();
        const decode_io io = d.call(bytes, 0, out.data());
        // A changed allocation shifts what follows it and may give an invalid allocation or scale
        // factor, which is reported before the CRC is compared. Flips in the header have no such
        // excuse.
        if (bit >= 48 && (io.status == STATUS_BAD_ALLOC || io.status == STATUS_BAD_SCALEFACTOR)) {
            continue;  // the changed allocation was rejected before the check
        }
        ASSERT_EQ(io.status, STATUS_OK) << "bit " << bit;
        EXPECT_TRUE(all_poison(out)) << "bit " << bit << ": a damaged protected field passed the check";
        // A mismatch still reports the full output size and moves past the frame, as for a good
        // one; only the samples are missing.
        EXPECT_EQ(io.output_bytes, f.io.output_bytes);
        // The input pointers belong to different buffers, so the distance from each start is
        // compared.
        EXPECT_EQ(io.input, bytes.data() + (f.io.input - f.bytes.data()));
        EXPECT_TRUE(same_history(*d.state, *test_decoder().state)) << "bit " << bit << ": the history moved";
        // Counts the flips that reached the check. At least the three header bits and eight
        // allocation bits must do so, or the rejections above would leave little tested.
        ++mismatches;
    }
    // (a flip that allocates a silent subband often meets a scale index 63)
    EXPECT_GE(mismatches, 3 + 8);
    // the last bit read belongs to a sample code, which the check does not cover
    auto bytes = f.bytes;
    // The count starts at the frame's first bit, so the last bit read has index bits_used - 1.
    flip_bit(bytes, static_cast<std::size_t>(f.io.bits_used - 1));
    test_decoder d;
    auto out = poisoned_output();
    const decode_io io = d.call(bytes, 0, out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    // Limited to the reported length, as the buffer behind it may rightly still be poisoned.
    const std::vector<std::int16_t> written(out.begin(), out.begin() + io.output_bytes / 2);
    EXPECT_FALSE(all_poison(written));
    EXPECT_EQ(io.bits_used, f.io.bits_used);
}

// Each stream listed must start with a protected frame that decodes, as the test asserts first.
INSTANTIATE_TEST_SUITE_P(Iso, CrcBitFlips,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl5", "l2-fl10", "l2-fl12", "l2-fl14",
                                           "l2-fl16"),
                         [](const auto& p) {
                             std::string s = p.param;
                             for (char& c : s) c = c == '-' ? '_' : c;
                             return s;
                         });

// A protected frame whose check word is wrong, between two good ones.
struct mismatch_case {
    const char* name;
    header_fields h;
};

// GoogleTest finds this through the argument's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const mismatch_case& c, std::ostream* os) { *os << c.name; }

header_fields protected_header(int layer, int bitrate_index, int sampling_frequency, int mode, int mode_extension,
                               int padding) {
    header_fields h;
    h.layer = layer, h.crc_present = 1, h.bitrate_index = bitrate_index, h.sampling_frequency = sampling_frequency;
    h.mode = mode, h.mode_extension = mode_extension, h.padding_bit = padding;
    return h;
}

// The seed varies the content, so neighbouring frames differ and a history wrongly carried over
// becomes audible in the samples. A crc_xor of 0 builds a good frame; any other value spoils the
// check word.
built_frame frame_for(const header_fields& h, int seed, std::uint16_t crc_xor) {
    if (h.layer == 1) {
        layer1_content c;
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 12; ++sb) {
                // No dependence on the channel: twelve subbands reach past a joint bound of 8, and
                // from there on both channels share allocation and codes.
                c.alloc[ch][sb] = 1 + (sb + seed) % 6;
                // Values under 40 keep well away from scale index 63, which is not allowed.
                c.scale[ch][sb] = (sb * 3 + seed + ch) % 40;
                // An allocation of a has codes of a + 1 bits, so an allocation of 3 takes the
                // codes modulo 16.
                for (int s = 0; s < 12; ++s) c.codes[s][ch][sb] = (s * 7 + sb + seed) % (1 << (c.alloc[ch][sb] + 1));
            }
        }
        return build_layer1(h, c, crc_xor);
    }
    layer2_content c;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 4; ++sb) {
            // Here the channels may differ: subbands 0 to 3 lie below the lowest joint bound, 4.
            c.alloc[ch][sb] = 1 + (sb + seed + ch) % 2;
            // Over the four subbands this gives each of the patterns 0 to 3 once.
            c.scfsi[ch][sb] = (sb + seed) % 4;
            for (int p = 0; p < 3; ++p) c.scale[p][ch][sb] = (sb * 5 + p + seed) % 50;
            for (int g = 0; g < 12; ++g) {
                // Codes 0 to 2 fit even a quantiser of three steps.
                for (int s = 0; s < 3; ++s) c.codes[g][s][ch][sb] = (g + s + sb + seed) % 3;
            }
        }
    }
    return build_layer2(h, c, crc_xor);
}

class CrcMismatch : public ::testing::TestWithParam<mismatch_case> {};

// Three calls on one state: a good frame, a bad one, a good one. The bad one must use up its bytes
// and leave no other trace, so the last frame has to come out as in a stream that lacks the bad
// one.
TEST_P(CrcMismatch, FrameIsConsumedWithoutOutputOrHistory) {
    const header_fields& h = GetParam().h;
    // 0x0100 spoils a single bit of the check word; the content of the bad frame is itself well
    // formed, so nothing but the check can stop it.
    const built_frame g1 = frame_for(h, 1, 0), bad = frame_for(h, 2, 0x0100), g2 = frame_for(h, 3, 0);
    const auto with_bad = stream_of({g1, bad, g2});
    const auto without = decode_all(stream_of({g1, g2}));
    ASSERT_EQ(without.size(), 2u);
    const int channels = channels_of(h);
    const int whole = channels * 768 * (h.layer == 2 ? 3 : 1);

    test_decoder d;
    auto out = poisoned_output();
    decode_io io = d.call(with_bad, 0, out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_EQ(io.bits_used, static_cast<std::int32_t>(g1.audio_end));
    // A full copy, since the next call works on the same state object.
    const decoder_state before = *d.state;

    out = poisoned_output();
    const std::size_t at = g1.bytes.size();
    // Set up by hand instead of through d.call, because the return value of the decode function is
    // tested too.
    io = decode_io{};
    io.input = with_bad.data() + at;
    io.output = out.data();
    // Covers the rest of the stream, the last good frame included, so the decoder must find the
    // end of the bad frame by its header.
    io.input_bits = static_cast<std::int32_t>((with_bad.size() - at) * 8);
    const std::int32_t result = KavoMPEGAudioDecode2(&io, d.state.get(), &d.header);
    const frame_header fh = to_frame_header(h);
    EXPECT_EQ(io.status, STATUS_OK);
    EXPECT_EQ(io.output_bytes, whole);
    // Reading stops where the side information ends, before the samples, while the input pointer
    // still moves on by the whole frame.
    EXPECT_EQ(io.bits_used, static_cast<std::int32_t>(bad.side_info_end));
    EXPECT_EQ(io.input, with_bad.data() + at + bad.bytes.size());
    EXPECT_EQ(static_cast<std::size_t>(bitstream::frame_length(fh) + bitstream::padding_length(fh)), bad.bytes.size());
    // The return value leaves out the padding, though the pointer has moved past it; the two
    // padded cases tell these apart.
    EXPECT_EQ(result, bitstream::frame_length(fh));
    EXPECT_TRUE(all_poison(out)) << "the output buffer was written";
    EXPECT_TRUE(same_history(*d.state, before)) << "the synthesis history moved";

    io = d.call(with_bad, at + bad.bytes.size(), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_EQ(io.output_bytes, whole);
    // The synthesis carries history from frame to frame, so these samples match only if the state
    // still is as the first frame left it.
    EXPECT_TRUE(std::equal(without[1].begin(), without[1].end(), out.begin()))
        << "the next good frame did not decode as if the bad one were absent";
}

// Each case sets layer, bitrate index, sampling frequency, mode, mode extension and padding.
// Extension 1 gives bound 8, extension 3 gives 16, and the two cases with padding use sampling
// frequency 0.
INSTANTIATE_TEST_SUITE_P(Frames, CrcMismatch,
                         ::testing::Values(mismatch_case{"layer1_mono", protected_header(1, 14, 1, 3, 0, 0)},
                                           mismatch_case{"layer1_joint_bound8", protected_header(1, 14, 1, 1, 1, 0)},
                                           mismatch_case{"layer1_stereo_padded", protected_header(1, 12, 0, 0, 0, 1)},
                                           mismatch_case{"layer2_mono", protected_header(2, 8, 1, 3, 0, 0)},
                                           mismatch_case{"layer2_stereo", protected_header(2, 10, 1, 0, 0, 0)},
                                           mismatch_case{"layer2_joint_bound_above_sblimit",
                                                         protected_header(2, 4, 1, 1, 3, 0)},
                                           mismatch_case{"layer2_joint_padded", protected_header(2, 9, 0, 1, 0, 1)}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kavomad2::test
