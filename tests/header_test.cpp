// Frame header: bytes to fields, fault flags (alone, through the decode call,
// and in every combination), Layer II mode/bitrate pairs, frame lengths, the
// presence check at exactly the rounded length, js_bound.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/bit_reader.hpp"
#include "bitstream/header.hpp"
#include "kavomad2.h"
#include "support/bit_writer.hpp"
#include "support/frame_builder.hpp"

namespace kavomad2::test {
namespace {

namespace bs = bitstream;

frame_header parse(std::array<std::uint8_t, 4> bytes) {
    std::array<std::uint8_t, 8> buf{};
    std::copy(bytes.begin(), bytes.end(), buf.begin());
    bs::bit_reader br;
    bs::br_init(br, buf.data(), buf.data(), buf.data() + 4, 0);
    bs::br_skip_bits(br, 12);
    frame_header h{};
    bs::read_header_fields(h, br);
    EXPECT_EQ(bs::br_position(br), buf.data() + 4);
    EXPECT_EQ(bs::br_bit_offset(br), 0);
    return h;
}

std::array<std::int32_t, 12> fields_of(const frame_header& h) {
    return {h.id,          h.layer, h.crc_present,    h.bitrate_index, h.sampling_frequency, h.padding_bit,
            h.private_bit, h.mode,  h.mode_extension, h.copyright,     h.original,           h.emphasis};
}

struct header_case {
    std::array<std::uint8_t, 4> bytes;
    std::array<std::int32_t, 12> fields;  // id .. emphasis
    std::int32_t flags;
};

// fields: id layer crc bitrate fs pad priv mode modext copy orig emph
const header_case kHeaderCases[] = {
    {{0xFF, 0xFD, 0x90, 0x64}, {1, 2, 0, 9, 0, 0, 0, 1, 2, 0, 1, 0}, 0},
    {{0xFF, 0xFC, 0x90, 0x64}, {1, 2, 1, 9, 0, 0, 0, 1, 2, 0, 1, 0}, 0},
    {{0xFF, 0xF5, 0x90, 0x64}, {0, 2, 0, 9, 0, 0, 0, 1, 2, 0, 1, 0}, HDR_ERR_ID},
    {{0xFF, 0xFB, 0x90, 0x64}, {1, 3, 0, 9, 0, 0, 0, 1, 2, 0, 1, 0}, HDR_ERR_LAYER},
    {{0xFF, 0xF9, 0x90, 0x64}, {1, 4, 0, 9, 0, 0, 0, 1, 2, 0, 1, 0}, HDR_ERR_LAYER},
    {{0xFF, 0xF1, 0x90, 0x64}, {0, 4, 0, 9, 0, 0, 0, 1, 2, 0, 1, 0}, HDR_ERR_ID | HDR_ERR_LAYER},
    {{0xFF, 0xFF, 0x00, 0x00}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},      // Layer I free format
    {{0xFF, 0xFE, 0xFF, 0xFF}, {1, 1, 1, 15, 3, 1, 1, 3, 3, 1, 1, 3}, 0x30},  // every other bit set
    {{0xFF, 0xFD, 0xF0, 0xC0}, {1, 2, 0, 15, 0, 0, 0, 3, 0, 0, 0, 0}, 0x90},  // mono, index 15
    {{0xFF, 0xFD, 0xB0, 0xC0}, {1, 2, 0, 11, 0, 0, 0, 3, 0, 0, 0, 0}, 0x80},  // mono, 224 kbit/s
    {{0xFF, 0xFD, 0xA0, 0xC0}, {1, 2, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0}, 0},     // mono, 192 kbit/s
    {{0xFF, 0xFD, 0x1C, 0x00}, {1, 2, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0}, 0xA0},   // stereo 32 kbit/s, fs 3
    {{0xFF, 0xFD, 0x4C, 0x00}, {1, 2, 0, 4, 3, 0, 0, 0, 0, 0, 0, 0}, 0x20},   // fs 3, Layer II
    {{0xFF, 0xFF, 0x1C, 0x00}, {1, 1, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0}, 0x20},   // fs 3, Layer I
    {{0xFF, 0xFD, 0x56, 0x36}, {1, 2, 0, 5, 1, 1, 0, 0, 3, 0, 1, 2}, 0x80},   // stereo 80 kbit/s
    {{0xFF, 0xFD, 0x42, 0x4E}, {1, 2, 0, 4, 0, 1, 0, 1, 0, 1, 1, 2}, 0},      // emphasis 2 accepted
    {{0xFF, 0xFF, 0x18, 0x00}, {1, 1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0}, 0},      // Layer I 32 kbit/s stereo
    {{0xFF, 0xF7, 0xF4, 0x80}, {0, 1, 0, 15, 1, 0, 0, 2, 0, 0, 0, 0}, 0x14},  // id 0, index 15
};

TEST(Header, BytesToFieldsAndFlags) {
    for (const header_case& c : kHeaderCases) {
        const frame_header h = parse(c.bytes);
        SCOPED_TRACE(::testing::Message()
                     << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]) << " " << int(c.bytes[3]));
        EXPECT_EQ(fields_of(h), c.fields);
        EXPECT_EQ(bs::header_fault_flags(h), c.flags);
    }
}

// A decode call on the header bytes alone: a faulty header reports its flags
// and leaves its fields in the registered record; a good one needs more data.
TEST(Header, DecodeCallReportsFlagsAndKeepsTheRejectedFields) {
    for (const header_case& c : kHeaderCases) {
        auto state = std::make_unique<decoder_state>();
        frame_header registered{};
        frame_header other{};
        KavoMPEGAudioDecode2Init(state.get(), &registered);
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[4]);
        std::copy(c.bytes.begin(), c.bytes.end(), block.get());
        std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
        decode_io io{};
        io.input = block.get();
        io.output = pcm.data();
        io.input_bits = 32;
        const std::int32_t r = KavoMPEGAudioDecode2(&io, state.get(), &other);
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]));
        EXPECT_EQ(fields_of(registered), c.fields);
        const bool free_format = c.fields[3] == 0;
        EXPECT_EQ(io.status, c.flags != 0 ? c.flags : free_format ? STATUS_OK : STATUS_NEED_DATA);
        EXPECT_EQ(r, 0);
        KavoMPEGAudioDecode2Exit(state.get());
    }
}

// Every combination of the five flags that a header can carry: any subset of
// {id, bitrate, sampling frequency} with no layer fault, a layer fault, or a
// Layer II mode/bitrate fault.
TEST(Header, EveryFaultCombination) {
    int combinations = 0;
    for (int subset = 0; subset < 8; ++subset) {
        for (int kind = 0; kind < 3; ++kind) {
            const bool bad_id = subset & 1, bad_rate = subset & 2, bad_fs = subset & 4;
            frame_header h{};
            h.id = bad_id ? 0 : 1;
            h.sampling_frequency = bad_fs ? 3 : 1;
            h.bitrate_index = bad_rate ? 15 : 4;  // 64 kbit/s: allowed in every Layer II mode
            h.mode = 0;
            h.layer = kind == 1 ? 3 : 2;
            if (kind == 2) {
                h.mode = bad_rate ? 3 : 0;  // mono with 15, or stereo at 32 kbit/s
                if (!bad_rate) h.bitrate_index = 1;
            }
            const std::int32_t want = (bad_id ? HDR_ERR_ID : 0) | (bad_rate ? HDR_ERR_BITRATE : 0) |
                                      (bad_fs ? HDR_ERR_SAMPLERATE : 0) | (kind == 1 ? HDR_ERR_LAYER : 0) |
                                      (kind == 2 ? HDR_ERR_MODE_BITRATE : 0);
            EXPECT_EQ(bs::header_fault_flags(h), want) << "subset " << subset << " kind " << kind;
            EXPECT_NE(want & 0x40, 0x40);
            ++combinations;
        }
    }
    EXPECT_EQ(combinations, 24);
    // layer 4 (code 0) and Layer III alike; and Layer I never gets the mode/bitrate flag
    for (const int layer : {1, 3, 4}) {
        for (int mode = 0; mode < 4; ++mode) {
            for (int index = 0; index < 16; ++index) {
                frame_header h{};
                h.id = 1;
                h.layer = layer;
                h.mode = mode;
                h.bitrate_index = index;
                EXPECT_EQ(bs::header_fault_flags(h) & HDR_ERR_MODE_BITRATE, 0);
            }
        }
    }
}

// The standard's Layer II bitrate/mode restrictions: 'o' allowed, 'x' the
// mode/bitrate flag, 'B' bitrate index 15 (with 'x' in single channel).
TEST(Header, Layer2ModeBitratePairs) {
    //                      index 0123456789ABCDEF
    const char* const kGrid[4] = {"oxxxoxoooooooooB",   // stereo
                                  "oxxxoxoooooooooB",   // joint stereo
                                  "oxxxoxoooooooooB",   // dual channel
                                  "oooooooooooxxxxX"};  // single channel ('X': both flags)
    for (int mode = 0; mode < 4; ++mode) {
        for (int index = 0; index < 16; ++index) {
            frame_header h{};
            h.id = 1;
            h.layer = 2;
            h.mode = mode;
            h.bitrate_index = index;
            const char c = kGrid[mode][index];
            const std::int32_t want = c == 'o' ? 0 : c == 'x' ? 0x80 : c == 'B' ? 0x10 : 0x90;
            EXPECT_EQ(bs::header_fault_flags(h), want) << "mode " << mode << " index " << index;
            h.layer = 1;  // Layer I: every index but 15 in every mode
            EXPECT_EQ(bs::header_fault_flags(h), index == 15 ? 0x10 : 0) << "Layer I mode " << mode;
        }
    }
}

struct length_case {
    int layer, bitrate_index, sampling_frequency;
    std::int32_t frame_length, nominal_length, padded_advance;
};

const length_case kLengthCases[] = {
    {2, 8, 0, 417, 418, 418},      // 128 kbit/s, 44.1 kHz
    {2, 14, 0, 1253, 1254, 1254},  // 384 kbit/s, 44.1 kHz
    {2, 10, 1, 576, 576, 577},     // 192 kbit/s, 48 kHz
    {1, 12, 0, 416, 416, 420},     // 384 kbit/s, 44.1 kHz
    {1, 1, 0, 32, 36, 36},         // 32 kbit/s, 44.1 kHz
    {1, 14, 1, 448, 448, 452},     // 448 kbit/s, 48 kHz
    {2, 1, 2, 144, 144, 145},      // 32 kbit/s, 32 kHz
    {2, 14, 2, 1728, 1728, 1729},  // 384 kbit/s, 32 kHz
    {1, 1, 2, 48, 48, 52},         // 32 kbit/s, 32 kHz
    {2, 1, 0, 104, 104, 105},      // 32 kbit/s, 44.1 kHz: 104.49
    {2, 0, 0, 0, 0, 1},            // free format
    {1, 0, 1, 0, 0, 4},
};

TEST(Header, FrameLengthExamples) {
    for (const length_case& c : kLengthCases) {
        frame_header h{};
        h.id = 1;
        h.layer = c.layer;
        h.bitrate_index = c.bitrate_index;
        h.sampling_frequency = c.sampling_frequency;
        SCOPED_TRACE(::testing::Message()
                     << "layer " << c.layer << " index " << c.bitrate_index << " fs " << c.sampling_frequency);
        EXPECT_EQ(bs::frame_length(h), c.frame_length);
        EXPECT_EQ(bs::nominal_length(h), c.nominal_length);
        EXPECT_EQ(bs::padding_length(h), 0);
        h.padding_bit = 1;
        EXPECT_EQ(bs::frame_length(h), c.frame_length);
        EXPECT_EQ(bs::nominal_length(h), c.nominal_length);
        EXPECT_EQ(bs::frame_length(h) + bs::padding_length(h), c.padded_advance);
    }
}

const int kKbps[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
const double kKhz[3] = {44.1, 48.0, 32.0};

// Lengths as the exact rational results, computed here in floating point.
std::int32_t float_length(int layer, int index, int fs, bool rounded) {
    const double x = (layer == 1 ? 12.0 : 144.0) * kKbps[layer - 1][index] / kKhz[fs];
    const double units = rounded ? std::floor(x + 0.5) : std::floor(x);
    return static_cast<std::int32_t>(units) * (layer == 1 ? 4 : 1);
}

// A mode that the header checks allow with the Layer II bitrate index.
int allowed_mode(int layer, int index) {
    if (layer == 2 && (index == 1 || index == 2 || index == 3 || index == 5)) return 3;
    return 0;
}

// For every layer, bitrate and sampling frequency: the lengths equal the
// floating-point ones, and a decode call finds the frame present with exactly
// nominal_length bytes from its sync word and not with one byte less.
TEST(Header, PresenceCheckAtExactlyTheRoundedLength) {
    int checked = 0;
    for (int layer = 1; layer <= 2; ++layer) {
        for (int index = 1; index <= 14; ++index) {
            for (int fs = 0; fs < 3; ++fs) {
                header_fields f;
                f.layer = layer;
                f.bitrate_index = index;
                f.sampling_frequency = fs;
                f.mode = allowed_mode(layer, index);
                const frame_header fh{1, layer, 0, index, fs, 0, 0, f.mode, 0, 0, 0, 0};
                const std::int32_t nominal = float_length(layer, index, fs, true);
                ASSERT_EQ(bs::nominal_length(fh), nominal) << layer << "/" << index << "/" << fs;
                ASSERT_EQ(bs::frame_length(fh), float_length(layer, index, fs, false)) << layer << "/" << index;
                for (const std::int32_t size : {nominal - 1, nominal}) {
                    bit_writer w;
                    put_header(w, f).pad_to(static_cast<std::size_t>(size));  // zero allocation: silence
                    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[static_cast<std::size_t>(size)]);
                    std::copy(w.bytes().begin(), w.bytes().end(), block.get());
                    auto state = std::make_unique<decoder_state>();
                    frame_header hdr{};
                    KavoMPEGAudioDecode2Init(state.get(), &hdr);
                    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
                    decode_io io{};
                    io.input = block.get();
                    io.output = pcm.data();
                    io.input_bits = size * 8;
                    KavoMPEGAudioDecode2(&io, state.get(), &hdr);
                    EXPECT_EQ(io.status, size == nominal ? STATUS_OK : STATUS_NEED_DATA)
                        << layer << "/" << index << "/" << fs << " with " << size << " bytes";
                    KavoMPEGAudioDecode2Exit(state.get());
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 84);
}

// The check itself, with the reader just past the header as the driver leaves it.
TEST(Header, CheckFramePresentCountsFromTheSyncWord) {
    std::vector<std::uint8_t> buf(2000);
    frame_header h{1, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};  // nominal 418
    for (const int size : {4, 417, 418, 419}) {
        bs::bit_reader br;
        bs::br_init(br, buf.data(), buf.data() + 4, buf.data() + size, 0);
        EXPECT_EQ(bs::check_frame_present(h, br), size >= 418 ? 0 : STATUS_NEED_DATA) << size;
        h.padding_bit = 1;  // padding is ignored
        EXPECT_EQ(bs::check_frame_present(h, br), size >= 418 ? 0 : STATUS_NEED_DATA) << size;
        h.padding_bit = 0;
    }
    h.bitrate_index = 0;  // free format: only the header needs to be there
    bs::bit_reader br;
    bs::br_init(br, buf.data(), buf.data() + 4, buf.data() + 4, 0);
    EXPECT_EQ(bs::check_frame_present(h, br), 0);
}

TEST(Header, JsBound) {
    const std::int32_t want[3][4] = {{4, 8, 12, 16}, {4, 8, 12, 16}, {0, 4, 8, 16}};
    for (int layer = 1; layer <= 3; ++layer) {
        for (int ext = 0; ext < 4; ++ext) EXPECT_EQ(bs::js_bound(layer, ext), want[layer - 1][ext]);
    }
}

// Out of range, the process goes on: no subband is coded jointly.
TEST(Header, JsBoundOutOfRangeCodesEverySubbandPerChannel) {
    const std::int32_t cases[][2] = {{4, 0}, {2, 4}, {0, -1}, {INT32_MIN, 0}, {1, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(bs::js_bound(c[0], c[1]), bs::kNoJointBound) << c[0] << "/" << c[1];
}

}  // namespace
}  // namespace kavomad2::test
