// State lifetime: what Init writes and what it leaves alone, Exit once and
// twice, and a re-initialised state decoding exactly like a fresh one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/audio_frames.hpp"
#include "support/driver_harness.hpp"

namespace kavomad2::test {
namespace {

bool all_bytes(const void* p, std::size_t n, std::uint8_t v) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}

// A state whose memory holds `fill` in every byte before Init.
std::unique_ptr<decoder_state> state_filled_with(std::uint8_t fill, frame_header* header) {
    auto s = std::make_unique<decoder_state>();
    std::memset(s.get(), fill, sizeof *s);
    EXPECT_EQ(KavoMPEGAudioDecode2Init(s.get(), header), 0);
    return s;
}

TEST(Init, WritesItsFieldsAndReadsNothingBeforeWritingIt) {
    frame_header header{};
    const auto zero = state_filled_with(0x00, &header);
    for (const std::uint8_t fill : {std::uint8_t{0xA5}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        const auto s = state_filled_with(fill, &header);
        SCOPED_TRACE(static_cast<int>(fill));
        EXPECT_EQ(s->header, &header);
        EXPECT_EQ(s->alloc_table, nullptr);
        EXPECT_EQ(s->alloc_table_number, -1);
        EXPECT_EQ(s->synth_offset, 64);
        EXPECT_TRUE(all_bytes(s->synth_buffer, sizeof s->synth_buffer, 0)) << "both rings cleared";
        // the tables do not depend on what the memory held
        EXPECT_EQ(std::memcmp(s->matrix_table, zero->matrix_table, sizeof s->matrix_table), 0);
        EXPECT_EQ(std::memcmp(s->matrix_table16, zero->matrix_table16, sizeof s->matrix_table16), 0);
        EXPECT_EQ(std::memcmp(s->window_table, zero->window_table, sizeof s->window_table), 0);
        // and the fields that the driver writes before reading are left as they were
        EXPECT_TRUE(all_bytes(&s->mode, sizeof s->mode, fill));
        EXPECT_TRUE(all_bytes(&s->channels, sizeof s->channels, fill));
        EXPECT_TRUE(all_bytes(&s->joint_bound, sizeof s->joint_bound, fill));
        EXPECT_TRUE(all_bytes(&s->sblimit, sizeof s->sblimit, fill));
        EXPECT_TRUE(all_bytes(s->requant_desc, sizeof s->requant_desc, fill));
        EXPECT_TRUE(all_bytes(s->pcm_stage, sizeof s->pcm_stage, fill));
        KavoMPEGAudioDecode2Exit(s.get());
    }
    // the tables are built, not left zero
    EXPECT_FALSE(all_bytes(zero->matrix_table, sizeof zero->matrix_table, 0));
    EXPECT_FALSE(all_bytes(zero->window_table, sizeof zero->window_table, 0));
    KavoMPEGAudioDecode2Exit(zero.get());
}

// A Layer I frame and a Layer II frame with content, back to back.
std::vector<std::uint8_t> mixed_stream(unsigned seed) {
    std::mt19937 rng(seed);
    header_fields h1;
    h1.layer = 1;
    h1.bitrate_index = 12;
    layer1_content c1;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 10; ++sb) {
            c1.alloc[ch][sb] = 1 + static_cast<int>(rng() % 3);
            c1.scale[ch][sb] = static_cast<int>(rng() % 40);
            for (int s = 0; s < 12; ++s) c1.codes[s][ch][sb] = static_cast<int>(rng() % ((2u << c1.alloc[ch][sb]) - 1));
        }
    }
    header_fields h2;
    h2.sampling_frequency = 1;
    h2.bitrate_index = 10;
    layer2_content c2;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 6; ++sb) {
            c2.alloc[ch][sb] = 1;
            c2.scale[0][ch][sb] = c2.scale[1][ch][sb] = c2.scale[2][ch][sb] = static_cast<int>(rng() % 40);
            for (int g = 0; g < 12; ++g) {
                for (int s = 0; s < 3; ++s) c2.codes[g][s][ch][sb] = static_cast<int>(rng() % 3);
            }
        }
    }
    return stream_of({build_layer1(h1, c1), build_layer2(h2, c2), build_layer1(h1, c1), build_layer2(h2, c2)}, 4);
}

std::vector<std::vector<std::int16_t>> decode_with(decoder_state* state, frame_header* header,
                                                   const std::vector<std::uint8_t>& data) {
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io{};
    io.input = data.data();
    io.output = pcm.data();
    for (;;) {
        io.input_bits = static_cast<std::int32_t>((data.data() + data.size() - io.input) * 8);
        KavoMPEGAudioDecode2(&io, state, header);
        if (io.status != STATUS_OK) break;
        frames.emplace_back(pcm.begin(), pcm.begin() + io.output_bytes / 2);
    }
    return frames;
}

TEST(Exit, AfterInitAndTwiceDoesNothing) {
    frame_header header{};
    auto s = state_filled_with(0x00, &header);
    KavoMPEGAudioDecode2Exit(s.get());
    EXPECT_EQ(s->alloc_table, nullptr);
    EXPECT_EQ(s->alloc_table_number, -1);
    KavoMPEGAudioDecode2Exit(s.get());
    EXPECT_EQ(s->alloc_table, nullptr);

    // after a Layer II frame: the block goes, the number stays, the second Exit does nothing
    const auto data = mixed_stream(1);
    KavoMPEGAudioDecode2Init(s.get(), &header);
    ASSERT_EQ(decode_with(s.get(), &header, data).size(), 4u);
    ASSERT_NE(s->alloc_table, nullptr);
    ASSERT_EQ(s->alloc_table_number, 0);
    const decoder_state before = *s;
    KavoMPEGAudioDecode2Exit(s.get());  // a double free would show under AddressSanitizer
    EXPECT_EQ(s->alloc_table, nullptr);
    EXPECT_EQ(s->alloc_table_number, 0);
    KavoMPEGAudioDecode2Exit(s.get());
    EXPECT_EQ(s->alloc_table, nullptr);
    decoder_state after = *s;
    after.alloc_table = before.alloc_table;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "Exit changes nothing but alloc_table";
}

TEST(Exit, ThenInitDecodesExactlyLikeAFreshState) {
    const auto data = mixed_stream(2);
    frame_header fresh_header{};
    auto fresh = state_filled_with(0x00, &fresh_header);
    const auto want = decode_with(fresh.get(), &fresh_header, data);
    ASSERT_EQ(want.size(), 4u);

    frame_header header{};
    auto used = state_filled_with(0xC3, &header);
    ASSERT_EQ(decode_with(used.get(), &header, mixed_stream(3)).size(), 4u);
    KavoMPEGAudioDecode2Exit(used.get());
    ASSERT_EQ(KavoMPEGAudioDecode2Init(used.get(), &header), 0);
    EXPECT_EQ(used->alloc_table_number, -1);
    EXPECT_EQ(used->alloc_table, nullptr);
    EXPECT_TRUE(same_history(*used, *state_filled_with(0x00, &header)));
    const auto got = decode_with(used.get(), &header, data);
    EXPECT_EQ(got, want);
    EXPECT_NE(used->alloc_table, nullptr) << "the first Layer II frame built its table anew";
    EXPECT_EQ(used->alloc_table_number, fresh->alloc_table_number);
    EXPECT_TRUE(same_history(*used, *fresh));
    KavoMPEGAudioDecode2Exit(used.get());
    KavoMPEGAudioDecode2Exit(fresh.get());
}

// Init registers the record it is given; the decode call writes there.
TEST(Init, RegistersTheHeaderRecord) {
    frame_header a{}, b{};
    decoder_state s;
    KavoMPEGAudioDecode2Init(&s, &a);
    KavoMPEGAudioDecode2Init(&s, &b);  // nothing held yet: initialising again is allowed
    EXPECT_EQ(s.header, &b);
    const std::vector<std::uint8_t> bytes{0xFF, 0xFD, 0x90, 0x64};
    decode_io io{};
    io.input = bytes.data();
    io.input_bits = 32;
    KavoMPEGAudioDecode2(&io, &s, &b);
    EXPECT_EQ(b.bitrate_index, 9);
    EXPECT_EQ(a.bitrate_index, 0);
    KavoMPEGAudioDecode2Exit(&s);
}

// Null arguments: Init and Exit of no state do nothing; a decode call without a
// state, or with a state initialised without a header record, reports
// STATUS_NO_SYNC (a host loop stops) and writes nothing else.
TEST(Init, NullArgumentsHaveADefinedOutcome) {
    EXPECT_EQ(KavoMPEGAudioDecode2Init(nullptr, nullptr), 0);
    KavoMPEGAudioDecode2Exit(nullptr);
    const std::vector<std::uint8_t> bytes{0xFF, 0xFD, 0x90, 0x64, 0, 0, 0, 0};
    decoder_state headless;
    KavoMPEGAudioDecode2Init(&headless, nullptr);
    for (decoder_state* state : {static_cast<decoder_state*>(nullptr), &headless}) {
        decode_io io{};  // status 0, as a host that sets up its block once has it
        io.input = bytes.data();
        io.input_bits = 64;
        io.output_bytes = -7;
        io.bits_used = -7;
        EXPECT_EQ(KavoMPEGAudioDecode2(&io, state, nullptr), 0);
        EXPECT_EQ(io.status, STATUS_NO_SYNC);
        EXPECT_EQ(io.input, bytes.data());
        EXPECT_EQ(io.output_bytes, -7);
        EXPECT_EQ(io.bits_used, -7);
    }
    EXPECT_EQ(KavoMPEGAudioDecode2(nullptr, &headless, nullptr), 0);
    KavoMPEGAudioDecode2Exit(&headless);
}

}  // namespace
}  // namespace kavomad2::test
