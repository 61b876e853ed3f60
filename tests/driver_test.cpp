// The frame driver: every outcome of a decode call with exactly the fields it
// writes and those it leaves as the caller set them, and the search and
// bookkeeping around a frame (junk, bit offsets, input sizes, back-to-back
// frames, output sizes per layer and mode).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/audio_frames.hpp"
#include "support/driver_harness.hpp"

namespace kavomad2::test {
namespace {

// ---------------------------------------------------------------------------
// Frames for the cases.

// Layer I, 384 kbit/s, 44.1 kHz: 416 bytes; a little of everything below subband 12.
built_frame layer1_frame(int mode, unsigned seed, int crc_present = 0, std::uint16_t crc_xor = 0, int bad_alloc_sb = -1,
                         int bad_scale_sb = -1) {
    header_fields h;
    h.layer = 1;
    h.bitrate_index = 12;
    h.mode = mode;
    h.mode_extension = 1;
    h.crc_present = crc_present;
    std::mt19937 rng(seed);
    layer1_content c;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 12; ++sb) {
            c.alloc[ch][sb] = 1 + static_cast<int>(rng() % 3);
            c.scale[ch][sb] = static_cast<int>(rng() % 63);
            for (int s = 0; s < 12; ++s) c.codes[s][ch][sb] = static_cast<int>(rng() % ((2u << c.alloc[ch][sb]) - 1));
        }
    }
    if (bad_alloc_sb >= 0) c.alloc[0][bad_alloc_sb] = 15;
    if (bad_scale_sb >= 0) c.scale[0][bad_scale_sb] = 63;
    return build_layer1(h, c, crc_xor);
}

// Layer II, 192 kbit/s, 48 kHz (576 bytes, table 0) in stereo, or 96 kbit/s in
// one channel; allocation index 1 or 2 in the low subbands.
built_frame layer2_frame(int mode, unsigned seed, int crc_present = 0, std::uint16_t crc_xor = 0,
                         int bad_scale_sb = -1) {
    header_fields h;
    h.layer = 2;
    h.sampling_frequency = 1;
    h.bitrate_index = mode == 3 ? 6 : 10;
    h.mode = mode;
    h.mode_extension = 0;
    h.crc_present = crc_present;
    const int table = layer2_table(h);
    std::mt19937 rng(seed);
    layer2_content c;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 8; ++sb) {
            c.alloc[ch][sb] = 1 + static_cast<int>(rng() % 2);
            c.scfsi[ch][sb] = static_cast<int>(rng() % 4);
            for (int p = 0; p < 3; ++p) c.scale[p][ch][sb] = static_cast<int>(rng() % 63);
            const int levels = layer2_row(table, sb, c.alloc[ch][sb]).levels;
            for (int g = 0; g < 12; ++g) {
                for (int s = 0; s < 3; ++s)
                    c.codes[g][s][ch][sb] = static_cast<int>(rng() % static_cast<unsigned>(levels));
            }
        }
    }
    if (bad_scale_sb >= 0) {
        c.scfsi[0][bad_scale_sb] = 2;
        c.scale[0][0][bad_scale_sb] = 63;
    }
    return build_layer2(h, c, crc_xor);
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

// PCM of one frame as a fresh state decodes it, through a buffer with another poison.
std::vector<std::int16_t> fresh_pcm(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    decoder d;
    const exact_input in(bytes);
    const poisoned_call c = d.call(in.data() + offset, static_cast<std::int32_t>((bytes.size() - offset) * 8), 0,
                                   static_cast<std::int16_t>(0x1234));
    EXPECT_EQ(c.io.status, STATUS_OK);
    return {c.out.begin(), c.out.begin() + (c.io.status == STATUS_OK ? c.io.output_bytes / 2 : 0)};
}

// ---------------------------------------------------------------------------
// The outcome table.

enum class out_buffer { untouched, written };

struct outcome_case {
    std::string name;
    std::vector<std::uint8_t> input;
    std::int32_t status;
    std::ptrdiff_t input_after;                // offset of input after the call from the entry byte
    std::optional<std::int32_t> output_bytes;  // nullopt: keeps the caller's value
    std::optional<std::int32_t> bits_used;     // nullopt: keeps the caller's value
    out_buffer output;
    std::int32_t result;
};
void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

std::vector<outcome_case> outcome_cases() {
    std::vector<outcome_case> v;
    const std::vector<std::uint8_t> junk2{0xFF, 0x00};  // a 0xFF not followed by 0xF_
    // no sync word before the end
    v.push_back({"NoSync",
                 {0x00, 0x12, 0xFE, 0x7F, 0x80, 0x01, 0xFF, 0xEF, 0xFF, 0x0F, 0x00},
                 STATUS_NO_SYNC,
                 0,
                 std::nullopt,
                 std::nullopt,
                 out_buffer::untouched,
                 0});
    v.push_back({"NoSyncEmpty", {}, STATUS_NO_SYNC, 0, std::nullopt, std::nullopt, out_buffer::untouched, 0});
    // a sync word with fewer than 4 bytes from it to the end
    v.push_back({"NeedDataSyncThreeBeforeEnd",
                 {0x00, 0x00, 0x00, 0xFF, 0xFD, 0x90},
                 STATUS_NEED_DATA,
                 3,
                 std::nullopt,
                 std::nullopt,
                 out_buffer::untouched,
                 0});
    v.push_back({"NeedDataSyncTwoBeforeEnd",
                 {0x11, 0xFF, 0xF0},
                 STATUS_NEED_DATA,
                 1,
                 std::nullopt,
                 std::nullopt,
                 out_buffer::untouched,
                 0});
    v.push_back({"NeedDataLastByteFF",
                 {0x00, 0x01, 0xFF},
                 STATUS_NEED_DATA,
                 2,
                 std::nullopt,
                 std::nullopt,
                 out_buffer::untouched,
                 0});
    v.push_back(
        {"NeedDataOnlyByteFF", {0xFF}, STATUS_NEED_DATA, 0, std::nullopt, std::nullopt, out_buffer::untouched, 0});
    // header faults: input keeps its entry value even after junk
    v.push_back({"HeaderFaultId", cat({junk2, {0xFF, 0xF5, 0x90, 0x64}, zeros(500)}), HDR_ERR_ID, 0, 0, 0,
                 out_buffer::untouched, 0});
    v.push_back({"HeaderFaultLayer3", cat({{0xFF, 0xFB, 0x90, 0x64}, zeros(500)}), HDR_ERR_LAYER, 0, 0, 0,
                 out_buffer::untouched, 0});
    v.push_back({"HeaderFaultsCombined",
                 {0xFF, 0xF1, 0xFF, 0xC4},
                 HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE,
                 0,
                 0,
                 0,
                 out_buffer::untouched,
                 0});
    v.push_back({"HeaderFaultModeBitrate", cat({{0xFF, 0xFD, 0x14, 0x00}, zeros(200)}), HDR_ERR_MODE_BITRATE, 0, 0, 0,
                 out_buffer::untouched, 0});
    // the frame does not lie wholly in the input
    {
        bit_writer w;
        put_header(w, header_fields{}).pad_to(417);  // nominal 418
        v.push_back(
            {"NeedDataFrameShort", cat({junk2, w.bytes()}), STATUS_NEED_DATA, 2, 0, 0, out_buffer::untouched, 0});
    }
    // side-information errors
    {
        const built_frame f = layer1_frame(0, 1, 0, 0, 5);
        v.push_back({"Layer1Allocation15", cat({junk2, f.bytes}), STATUS_BAD_ALLOC, 0, 0, 0, out_buffer::untouched, 0});
    }
    {
        const built_frame f = layer1_frame(0, 2, 0, 0, -1, 7);
        v.push_back({"Layer1Scale63", f.bytes, STATUS_BAD_SCALEFACTOR, 0, 0, 0, out_buffer::untouched, 0});
    }
    {
        const built_frame f = layer2_frame(0, 3, 1, 0, 6);
        v.push_back(
            {"Layer2Scale63", cat({junk2, f.bytes}), STATUS_BAD_SCALEFACTOR, 0, 0, 0, out_buffer::untouched, 0});
    }
    // CRC mismatch: consumed (the advance counts from the entry byte, not from the sync word), a whole frame's output_bytes, nothing written
    {
        const built_frame f = layer1_frame(0, 4, 1, 0x0100);
        v.push_back({"Layer1CrcMismatch", cat({junk2, f.bytes}), STATUS_OK, 416, 1536,
                     static_cast<std::int32_t>(16 + f.side_info_end), out_buffer::untouched, 416});
    }
    {
        const built_frame f = layer2_frame(3, 5, 1, 0x0001);
        v.push_back({"Layer2CrcMismatch", cat({f.bytes, zeros(1)}), STATUS_OK, 288, 2304,
                     static_cast<std::int32_t>(f.side_info_end), out_buffer::untouched, 288});
    }
    // decoded frames
    {
        const built_frame f = layer1_frame(2, 6, 1);
        v.push_back({"Layer1Decoded", cat({junk2, f.bytes}), STATUS_OK, 416, 1536,
                     static_cast<std::int32_t>(16 + f.audio_end), out_buffer::written, 416});
    }
    {
        const built_frame f = layer1_frame(3, 7);
        v.push_back({"Layer1MonoDecoded", f.bytes, STATUS_OK, 416, 768, static_cast<std::int32_t>(f.audio_end),
                     out_buffer::written, 416});
    }
    {
        const built_frame f = layer2_frame(0, 8, 1);
        v.push_back({"Layer2Decoded", f.bytes, STATUS_OK, 576, 4608, static_cast<std::int32_t>(f.audio_end),
                     out_buffer::written, 576});
    }
    {
        const built_frame f = layer2_frame(3, 9);
        v.push_back({"Layer2MonoDecoded", cat({junk2, f.bytes}), STATUS_OK, 288, 2304,
                     static_cast<std::int32_t>(16 + f.audio_end), out_buffer::written, 288});
    }
    return v;
}

class Outcome : public ::testing::TestWithParam<outcome_case> {};

TEST_P(Outcome, WritesExactlyItsFields) {
    const outcome_case& c = GetParam();
    const exact_input in(c.input);
    decoder d;
    const poisoned_call r = d.call(in);
    EXPECT_EQ(r.io.status, c.status);
    EXPECT_EQ(r.io.input - in.data(), c.input_after);
    EXPECT_EQ(r.io.output_bytes, c.output_bytes.value_or(kPoisonOutputBytes));
    EXPECT_EQ(r.io.bits_used, c.bits_used.value_or(kPoisonBitsUsed));
    EXPECT_EQ(r.result, c.result);
    if (c.output == out_buffer::untouched) {
        EXPECT_TRUE(r.output_untouched()) << "first sample written: " << r.first_written();
    } else {
        // exactly output_bytes written: a second decode into another poison agrees on all of them
        const std::vector<std::int16_t> ref = fresh_pcm(c.input, 0);
        ASSERT_EQ(ref.size() * 2, static_cast<std::size_t>(r.io.output_bytes));
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), r.out.begin()));
        for (std::size_t i = ref.size(); i < r.out.size(); ++i) ASSERT_EQ(r.out[i], kPoisonSample) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Outcome, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------
// The search and the bookkeeping around a frame.

TEST(Driver, BackToBackFramesAdvanceByLengthPlusPadding) {
    std::vector<built_frame> frames;
    for (int i = 0; i < 6; ++i) {
        header_fields h;  // Layer II 128 kbit/s 44.1 kHz: 417 bytes, 418 padded
        h.padding_bit = i % 2;
        frames.push_back(build_layer2(h, layer2_content{}));  // zero allocation
    }
    frames.push_back(layer1_frame(0, 11));
    frames.push_back(layer2_frame(3, 12));
    const auto bytes = stream_of(frames, 1);
    const exact_input in(bytes);
    decoder d;
    std::size_t offset = 0;
    for (const built_frame& f : frames) {
        const poisoned_call c = d.call(in, offset);
        ASSERT_EQ(c.io.status, STATUS_OK) << "at " << offset;
        EXPECT_EQ(c.io.bits_used, static_cast<std::int32_t>(f.audio_end)) << "sync found at input";
        EXPECT_EQ(static_cast<std::size_t>(c.io.input - in.data()), offset + f.bytes.size());
        EXPECT_EQ(c.result + (d.header.padding_bit ? (d.header.layer == 1 ? 4 : 1) : 0),
                  static_cast<std::int32_t>(f.bytes.size()));
        offset += f.bytes.size();
    }
    EXPECT_EQ(d.call(in, offset).io.status, STATUS_NO_SYNC);
}

TEST(Driver, JunkBeforeAFrameCountsInBitsUsedNotInTheAdvance) {
    const built_frame a = layer1_frame(0, 21), b = layer2_frame(0, 22);
    const auto bytes = cat({{0x00, 0xFF, 0x12}, a.bytes, b.bytes});
    const exact_input in(bytes);
    decoder d;
    const poisoned_call first = d.call(in);
    ASSERT_EQ(first.io.status, STATUS_OK);
    EXPECT_EQ(first.io.bits_used, static_cast<std::int32_t>(24 + a.audio_end));
    EXPECT_EQ(first.io.input, in.data() + 416) << "three bytes short of the frame's end";
    // the next search goes on from there: the last three bytes of the frame, then the next frame
    const poisoned_call second = d.call(in, 416);
    ASSERT_EQ(second.io.status, STATUS_OK);
    EXPECT_EQ(second.io.bits_used, static_cast<std::int32_t>(24 + b.audio_end));
    EXPECT_EQ(second.io.input, in.data() + 416 + 576);
    EXPECT_EQ(d.call(in, 416 + 576).io.status, STATUS_NO_SYNC);
}

TEST(Driver, NonZeroBitOffsetStartsAtTheNextByte) {
    const built_frame f = layer2_frame(0, 31);
    // an entry byte 0xFF in front of the frame's 0xFF 0xFD: a sync word at the entry byte
    const auto bytes = cat({{0xFF}, f.bytes});
    const exact_input in(bytes);
    {
        decoder d;
        const poisoned_call c = d.call(in, 0, 0);
        EXPECT_EQ(c.io.status, HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE) << "FF FF FD: Layer I, index 15, fs 3";
        EXPECT_EQ(c.io.input, in.data());
    }
    for (const std::int32_t offset : {3, 1, 7, 8, 9, -1, 100, INT_MIN, INT_MAX}) {
        decoder d;
        const poisoned_call c = d.call(in, 0, offset);
        EXPECT_EQ(c.io.status, STATUS_OK) << offset;
        EXPECT_EQ(c.io.bits_used, static_cast<std::int32_t>(8 + f.audio_end)) << "the whole entry byte counts";
        EXPECT_EQ(c.io.input, in.data() + 576) << "advance from the entry byte";
    }
    // a frame at the entry byte itself is passed over
    const exact_input alone(f.bytes);
    decoder d;
    EXPECT_EQ(d.call(alone, 0, 3).io.status, STATUS_NO_SYNC);
}

TEST(Driver, InputBitsZeroNegativeOrUnderEightFindNothing) {
    const built_frame f = layer1_frame(0, 41);
    const exact_input in(f.bytes);
    for (const std::int32_t bits : {0, -1, -8, -4096, INT_MIN, 1, 7}) {
        for (const std::int32_t offset : {0, 3}) {
            decoder d;
            const poisoned_call c = d.call(in.data(), bits, offset);
            EXPECT_EQ(c.io.status, STATUS_NO_SYNC) << bits;
            EXPECT_EQ(c.io.input, in.data());
            EXPECT_EQ(c.io.output_bytes, kPoisonOutputBytes);
            EXPECT_EQ(c.io.bits_used, kPoisonBitsUsed);
            EXPECT_TRUE(c.output_untouched());
            EXPECT_EQ(d.header.layer, 0) << "no header read";
        }
    }
    // a null input with no bits
    decoder d;
    EXPECT_EQ(d.call(nullptr, 0).io.status, STATUS_NO_SYNC);
}

// A null output with a frame to decode: STATUS_NO_SYNC, the input at the
// entry, no PCM, and the history as it was (the next frames decode as if the
// call had not been made); with a null output the outcomes that write no PCM
// stay what they are.
TEST(Driver, NullOutputDecodesNothing) {
    for (const built_frame& f : {layer1_frame(0, 7), layer2_frame(0, 9), layer2_frame(3, 11, 1)}) {
        const exact_input in(cat({f.bytes, f.bytes, f.bytes}));
        const auto bits = static_cast<std::int32_t>(in.size() * 8);
        decoder with, without;
        ASSERT_EQ(with.call(in.data(), bits).io.status, STATUS_OK);
        decode_io io{};
        io.input = in.data() + f.bytes.size();
        io.input_bits = bits - static_cast<std::int32_t>(f.bytes.size() * 8);
        io.output_bytes = kPoisonOutputBytes;
        io.bits_used = kPoisonBitsUsed;
        EXPECT_EQ(KavoMPEGAudioDecode2(&io, with.state.get(), &with.header), 0);
        EXPECT_EQ(io.status, STATUS_NO_SYNC);
        EXPECT_EQ(io.input, in.data() + f.bytes.size());
        EXPECT_EQ(io.output_bytes, 0);
        EXPECT_EQ(io.bits_used, 0);
        // the history did not move: the next frame is the second frame of a decode
        ASSERT_EQ(without.call(in.data(), bits).io.status, STATUS_OK);
        const poisoned_call a = with.call(in.data() + f.bytes.size(), io.input_bits);
        const poisoned_call b = without.call(in.data() + f.bytes.size(), io.input_bits);
        ASSERT_EQ(a.io.status, STATUS_OK);
        EXPECT_EQ(a.out, b.out);
    }
    // the outcomes without PCM keep their statuses
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int32_t status;
    } cases[] = {
        {"header fault", cat({{0xFF, 0xFB, 0x9E, 0x64}, zeros(400)}), HDR_ERR_LAYER | HDR_ERR_SAMPLERATE},
        {"need data", {0x00, 0xFF, 0xFD, 0x90}, STATUS_NEED_DATA},
        {"frame not whole", cat({{0xFF, 0xFD, 0x90, 0x64}, zeros(20)}), STATUS_NEED_DATA},
        {"no sync", zeros(50), STATUS_NO_SYNC},
    };
    for (const auto& c : cases) {
        const exact_input in(c.bytes);
        decoder d;
        decode_io io{};
        io.input = in.data();
        io.input_bits = static_cast<std::int32_t>(in.size() * 8);
        KavoMPEGAudioDecode2(&io, d.state.get(), &d.header);
        EXPECT_EQ(io.status, c.status) << c.name;
    }
}

TEST(Driver, TrailingBitsOfAPartialByteAreNeitherSearchedNorRead) {
    // 0xFF in the partial last byte is not searched
    const exact_input a(std::vector<std::uint8_t>{0x00, 0x00, 0xFF});
    decoder d;
    EXPECT_EQ(d.call(a.data(), 2 * 8 + 5).io.status, STATUS_NO_SYNC);
    EXPECT_EQ(d.call(a.data(), 3 * 8).io.status, STATUS_NEED_DATA);
    // a sync word with three whole bytes and five bits more
    const exact_input b(std::vector<std::uint8_t>{0x00, 0xFF, 0xFD, 0x90, 0x64});
    const poisoned_call c = d.call(b.data(), 4 * 8 + 5);
    EXPECT_EQ(c.io.status, STATUS_NEED_DATA);
    EXPECT_EQ(c.io.input, b.data() + 1);
    EXPECT_EQ(c.io.output_bytes, kPoisonOutputBytes);
    // a frame of exactly its nominal length, less its last three bits
    const built_frame f = layer2_frame(0, 51);
    const exact_input e(f.bytes);
    EXPECT_EQ(d.call(e.data(), 576 * 8 - 3).io.status, STATUS_NEED_DATA);
    EXPECT_EQ(d.call(e.data(), 576 * 8 + 7).io.status, STATUS_OK) << "extra bits beyond the block are not read";
}

TEST(Driver, RejectedHeaderStaysInTheRegisteredRecord) {
    const exact_input in(cat({{0xFF, 0xFB, 0x9E, 0x64}, zeros(400)}));  // Layer III, fs 3
    decoder d;
    frame_header other{};
    decode_io io{};
    io.input = in.data();
    io.input_bits = static_cast<std::int32_t>(in.size() * 8);
    io.output_bytes = 99;
    io.bits_used = 99;
    KavoMPEGAudioDecode2(&io, d.state.get(), &other);
    EXPECT_EQ(io.status, HDR_ERR_LAYER | HDR_ERR_SAMPLERATE);
    EXPECT_EQ(io.input, in.data());
    EXPECT_EQ(io.output_bytes, 0);
    EXPECT_EQ(io.bits_used, 0);
    EXPECT_EQ(d.header.layer, 3);
    EXPECT_EQ(d.header.bitrate_index, 9);
    EXPECT_EQ(d.header.sampling_frequency, 3);
    EXPECT_EQ(d.header.padding_bit, 1);
    EXPECT_EQ(d.header.mode, 1);
    EXPECT_EQ(other.layer, 0) << "only the registered record is written";
}

struct params_case {
    int layer, mode, mode_extension, bitrate_index, sampling_frequency;
    std::int32_t output_bytes, channels, sblimit, joint_bound;
};

// output_bytes and the frame parameters the driver sets, per layer and mode.
TEST(Driver, OutputBytesAndFrameParametersPerLayerAndMode) {
    const params_case cases[] = {
        {1, 0, 0, 12, 0, 1536, 2, 32, 32}, {1, 1, 0, 12, 0, 1536, 2, 32, 4}, {1, 1, 3, 12, 0, 1536, 2, 32, 16},
        {1, 2, 0, 12, 0, 1536, 2, 32, 32}, {1, 3, 2, 12, 0, 768, 1, 32, 32}, {2, 0, 0, 10, 1, 4608, 2, 27, 27},
        {2, 1, 1, 10, 1, 4608, 2, 27, 8},  {2, 2, 0, 8, 0, 4608, 2, 27, 27}, {2, 3, 0, 6, 0, 2304, 1, 30, 30},
        {2, 3, 0, 6, 1, 2304, 1, 27, 27},  {2, 3, 0, 1, 0, 2304, 1, 8, 8},   {2, 0, 0, 4, 2, 4608, 2, 12, 12},
        {2, 1, 3, 4, 0, 4608, 2, 8, 16},  // table of 8 subbands: the bound is not limited to sblimit
    };
    for (const params_case& p : cases) {
        header_fields h;
        h.layer = p.layer;
        h.mode = p.mode;
        h.mode_extension = p.mode_extension;
        h.bitrate_index = p.bitrate_index;
        h.sampling_frequency = p.sampling_frequency;
        const built_frame f = p.layer == 1 ? build_layer1(h, layer1_content{}) : build_layer2(h, layer2_content{});
        const exact_input in(cat({f.bytes, zeros(4)}));
        decoder d;
        d.state->mode = d.state->channels = d.state->sblimit = d.state->joint_bound = -5;
        const poisoned_call c = d.call(in);
        SCOPED_TRACE(::testing::Message() << "layer " << p.layer << " mode " << p.mode << " index " << p.bitrate_index);
        ASSERT_EQ(c.io.status, STATUS_OK);
        EXPECT_EQ(c.io.output_bytes, p.output_bytes);
        EXPECT_EQ(d.state->mode, p.mode);
        EXPECT_EQ(d.state->channels, p.channels);
        EXPECT_EQ(d.state->sblimit, p.sblimit);
        EXPECT_EQ(d.state->joint_bound, p.joint_bound);
        EXPECT_EQ(c.first_written(), 0u);
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            ASSERT_EQ(c.out[i], i < static_cast<std::size_t>(p.output_bytes / 2) ? 0 : kPoisonSample) << i;
        }
    }
}

// The frame parameters are set only by a frame that passes the header checks
// and lies wholly in the input.
TEST(Driver, RejectedFramesLeaveTheFrameParameters) {
    const built_frame mono = layer1_frame(3, 61);
    bit_writer w;
    header_fields stereo;
    stereo.mode = 1;
    stereo.mode_extension = 2;
    put_header(w, stereo).pad_to(300);  // far short of 418
    const exact_input in(cat({mono.bytes, {0xFF, 0xF5, 0x90, 0x64}, w.bytes()}));
    decoder d;
    ASSERT_EQ(d.call(in).io.status, STATUS_OK);
    const decoder_state before = *d.state;
    EXPECT_EQ(d.call(in, 416).io.status, HDR_ERR_ID);
    EXPECT_EQ(d.call(in, 420).io.status, STATUS_NEED_DATA);
    EXPECT_EQ(d.header.mode, 1) << "the header was read";
    EXPECT_EQ(d.state->mode, before.mode);
    EXPECT_EQ(d.state->channels, 1);
    EXPECT_EQ(d.state->sblimit, before.sblimit);
    EXPECT_EQ(d.state->joint_bound, before.joint_bound);
    EXPECT_TRUE(same_history(*d.state, before));
}

// A side-information error changes nothing a later frame depends on.
TEST(Driver, SideInformationErrorLeavesTheHistory) {
    const built_frame a = layer2_frame(0, 71), bad = layer2_frame(0, 72, 0, 0, 3), c = layer2_frame(0, 73);
    const auto bytes = cat({a.bytes, bad.bytes, c.bytes});
    const exact_input in(bytes);
    decoder with_bad, without;
    ASSERT_EQ(with_bad.call(in).io.status, STATUS_OK);
    ASSERT_EQ(without.call(in).io.status, STATUS_OK);
    const poisoned_call e = with_bad.call(in, 576);
    ASSERT_EQ(e.io.status, STATUS_BAD_SCALEFACTOR);
    EXPECT_TRUE(same_history(*with_bad.state, *without.state));
    const poisoned_call x = with_bad.call(in, 1152), y = without.call(in, 1152);
    ASSERT_EQ(x.io.status, STATUS_OK);
    EXPECT_EQ(x.out, y.out);
}

TEST(Driver, FreeFormatFrameAdvancesByItsPaddingOnly) {
    header_fields h;
    h.bitrate_index = 0;
    h.padding_bit = 1;
    bit_writer w;
    put_header(w, h).pad_to(600);
    const exact_input in(w.bytes());
    decoder d;
    const poisoned_call c = d.call(in);
    EXPECT_EQ(c.io.status, STATUS_OK);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.io.input, in.data() + 1);
    EXPECT_EQ(c.io.output_bytes, 4608);
    h.layer = 1;
    h.padding_bit = 0;
    bit_writer w1;
    put_header(w1, h);
    const exact_input only_header(w1.bytes());
    const poisoned_call c1 = d.call(only_header);
    EXPECT_EQ(c1.io.status, STATUS_OK);
    EXPECT_EQ(c1.io.input, only_header.data()) << "a host meets the same frame again";
}

}  // namespace
}  // namespace kavomad2::test
