// The extended decoder (kavomad2x.h): the outcome of every kind of input, the
// tolerances and what they decode to at every kernel level, and the
// encoder-made fixtures of tests/streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/decoder.hpp"
#include "bitstream/header_facts.hpp"
#include "layer2/alloc_tables.hpp"
#include "dsp/dsp.hpp"
#include "kavomad2x.h"
#include "support/audio_frames.hpp"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using bytes = std::vector<std::uint8_t>;

// Parts are copied in order and an empty part adds nothing, so the offset of a part is the sum of
// the sizes before it; with 4 bytes of junk in front, the frame starts at 4.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frame's header with another bitrate index (byte 2, high nibble).
void set_bitrate_index(bytes& frame, std::size_t at, int index) {
    // The low nibble holds the sampling frequency, padding and private bits and must survive: 0x84
    // with index 0 becomes 0x04. The index must be 0..15, as the cast drops what does not fit the
    // byte. In a frame with a CRC these bits are covered by it, so a stored CRC would no longer
    // match.
    frame[at + 2] = static_cast<std::uint8_t>((frame[at + 2] & 0x0F) | (index << 4));
}

// A Layer II frame of silence (every allocation 0): header, zeros to its length.
bytes silent_frame(const header_fields& h, int length) {
    bit_writer w;
    put_header(w, h);
    w.pad_to(static_cast<std::size_t>(length));
    return w.bytes();
}

// An extended decoder with default options.
struct ext_decoder {
    std::unique_ptr<kavomad2x_state> st = std::make_unique<kavomad2x_state>();
    kavomad2x_options opt{};
    kavomad2x_result res{};
    // The 16 samples past the maximum are a guard zone. The buffer starts out as kPoison, so a
    // write beyond the reported PCM shows up as a changed value.
    std::vector<std::int16_t> pcm = std::vector<std::int16_t>(KAVOMAD2X_MAX_FRAME_SAMPLES + 16, kPoison);
    ext_decoder() {
        kavomad2x_init(st.get());
        kavomad2x_default_options(&opt);
    }
    // The capacity counts samples over both channels, not samples per channel: a stereo Layer II
    // frame takes 2 x 1152 = 2304. The default leaves out the 16 guard samples, so the decoder is
    // never told of them.
    std::int32_t call(const bytes& in, std::size_t capacity = KAVOMAD2X_MAX_FRAME_SAMPLES) {
        return kavomad2x_decode(st.get(), &opt, in.data(), in.size(), pcm.data(), capacity, &res);
    }
    // Every frame of a stream by the header's loop; PCM per decoded frame.
    std::vector<std::vector<std::int16_t>> stream(const bytes& in, std::vector<std::int32_t>* statuses = nullptr) {
        std::vector<std::vector<std::int16_t>> frames;
        std::size_t at = 0;
        // Bounds the number of calls. The expectation on res.next below records a failure without
        // leaving the loop, so a result that does not advance would otherwise repeat for ever.
        for (int guard = 0; guard < 100000; ++guard) {
            const std::int32_t s = kavomad2x_decode(st.get(), &opt, in.data() + at, in.size() - at, pcm.data(),
                                                    KAVOMAD2X_MAX_FRAME_SAMPLES, &res);
            if (statuses != nullptr) statuses->push_back(s);
            if (s == KAVOMAD2X_OK) {
                // The next call writes over pcm, so the frame is copied out at once, cut to the
                // samples this result reports.
                frames.emplace_back(pcm.begin(), pcm.begin() + res.samples_per_channel * res.channels);
            }
            // Must come before the progress check: for empty input the decoder returns NO_SYNC
            // with next 0. A stream of whole frames ends this way too, on a call with 0 bytes
            // left, so the statuses have one more entry than there are frames.
            if (s == KAVOMAD2X_NO_SYNC) break;
            EXPECT_GT(res.next, 0u);
            // next counts from the pointer that was passed, not from the start of the stream. It
            // goes past the whole frame after a decode or a CRC mismatch, but only one byte past
            // the sync after a bad header or missing data, so the search resumes inside the
            // rejected frame.
            at += static_cast<std::size_t>(res.next);
        }
        return frames;
    }
};

// ---- tables of the lower sampling rates ----

// The allocation table of the lower rates and their bitrates, against the
// table file's rows and facts.
TEST(LowerRateTables, AllocationTableAndBitratesAreTheFile) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::ifstream in(vectors_dir() / ".." / "tables" / "layer2_allocation_lsf.txt");
    ASSERT_TRUE(in.good());
    std::vector<layer2::alloc_row> want;
    std::vector<int> kbps[2];
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        if (line.rfind("table ", 0) == 0) {
            std::string range;
            int table = 0, nbal = 0;
            ls >> word >> table >> word >> range >> word >> nbal >> word;
            ASSERT_EQ(table, layer2::kLsfAllocTable);
            // Handles both "a-b" and a single subband. Without a dash find returns npos, so this
            // substr takes the whole word, and npos + 1 wraps to 0 on the next line, which takes
            // the whole word again: "5" gives first = last = 5.
            const int first = std::stoi(range.substr(0, range.find('-')));
            const int last = std::stoi(range.substr(range.find('-') + 1));
            std::vector<int> levels;
            for (int v; ls >> v;) levels.push_back(v);
            // An allocation field of nbal bits has 2^nbal values, and the row lists a level count
            // for each, index 0 included; nbal 3 needs 8 numbers. It has to be an assertion, since
            // the loop below indexes levels up to that size.
            ASSERT_EQ(levels.size(), 1u << nbal);
            for (int sb = first; sb <= last; ++sb) {
                for (int i = 0; i < (1 << nbal); ++i) {
                    want.push_back({sb, i, levels[static_cast<std::size_t>(i)], nbal, 0, 0});
                }
            }
        } else if (const auto at = line.find("Layer I:"); at != std::string::npos) {
            // The 8 skips the text "Layer I:". If "Layer II:" is not on this line, find gives npos
            // and the computed length exceeds what is left, so substr simply runs to the end of
            // the line.
            std::istringstream l1(line.substr(at + 8, line.find("Layer II:") - at - 8));
            for (int v; l1 >> v;) kbps[0].push_back(v);
            std::getline(in, line);
            std::istringstream l2(line.substr(line.find("Layer II:") + 9));
            for (int v; l2 >> v;) kbps[1].push_back(v);
        }
    }
    const auto rows = layer2::alloc_rows(layer2::kLsfAllocTable);
    ASSERT_EQ(rows.size(), want.size());
    EXPECT_EQ(static_cast<int>(rows.size()), layer2::kAllocTableDescs[4].rows);
    EXPECT_EQ(layer2::kAllocTableDescs[4].sblimit, 30);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The file gives the width of the allocation field but no code widths. In the rows of
        // index 0 code_bits holds that field width, so it can be compared with nbal; for the other
        // indices it is left out of the comparison.
        EXPECT_TRUE(rows[i].subband == want[i].subband && rows[i].index == want[i].index &&
                    rows[i].levels == want[i].levels && (rows[i].index != 0 || rows[i].code_bits == want[i].code_bits))
            << "row " << i;
    }
    for (int layer = 1; layer <= 2; ++layer) {
        ASSERT_EQ(kbps[layer - 1].size(), 14u) << "layer " << layer;
        // Index 0 means free format and 15 is forbidden, so neither has a bitrate in the file:
        // index i is entry i - 1 of the 14 listed.
        for (int i = 1; i < 15; ++i) {
            EXPECT_EQ(bitstream::bitrate_kbps(0, layer, i), kbps[layer - 1][static_cast<std::size_t>(i - 1)]);
        }
    }
    EXPECT_EQ(bitstream::sampling_rate_hz(0, 0), 22050);
    EXPECT_EQ(bitstream::sampling_rate_hz(0, 1), 24000);
    EXPECT_EQ(bitstream::sampling_rate_hz(0, 2), 16000);
}

// The compile-time expansions are what build_alloc_table makes in a
// zero-filled block, for all five tables.
TEST(LowerRateTables, CompiledExpansionsEqualTheBuiltTables) {
    for (int t = 0; t < 5; ++t) {
        // The block has 32 subbands of 16 allocation indices. It has to start at zero because
        // entries the builder leaves alone are compared as well, and the compiled table must have
        // zeros there.
        std::vector<alloc_entry> block(32 * 16, alloc_entry{0, 0, 0});
        std::uint32_t desc[32][16] = {};
        const int sblimit = layer2::build_alloc_table(t, block.data(), desc);
        const layer2::expanded_table& e = layer2::expanded_alloc_table(t);
        EXPECT_EQ(e.sblimit, sblimit);
        for (int i = 0; i < 32 * 16; ++i) {
            // Entries are compared field by field, so padding bytes inside the struct could not
            // matter; the descriptors further down are plain 32-bit words, for which memcmp is
            // exact.
            EXPECT_TRUE(e.entries[i].levels == block[static_cast<std::size_t>(i)].levels &&
                        e.entries[i].code_bits == block[static_cast<std::size_t>(i)].code_bits &&
                        e.entries[i].code_words == block[static_cast<std::size_t>(i)].code_words)
                << "table " << t << " entry " << i;
        }
        EXPECT_EQ(std::memcmp(e.requant_desc, desc, sizeof desc), 0) << "table " << t;
    }
}

// Lengths of the lower rates: the MPEG-1 formulas with their rates.
TEST(LowerRateTables, FrameLengths) {
    struct length_case {
        int layer, kbps, rate, bytes;
    };
    for (const length_case c : {length_case{2, 160, 22050, 1044},
                                {2, 8, 16000, 72},
                                {2, 64, 24000, 384},
                                {2, 144, 22050, 940},
                                {1, 256, 24000, 512},
                                {1, 32, 22050, 68},
                                {1, 224, 16000, 672},
                                {2, 128, 44100, 417},
                                {1, 32, 44100, 32}}) {
        EXPECT_EQ(bitstream::unpadded_frame_bytes(c.layer, c.kbps, c.rate), c.bytes)
            << c.layer << " " << c.kbps << " " << c.rate;
    }
}

// ---- outcomes ----

struct outcome_case {
    // Also becomes the name of the generated test, so it must be unique and made of letters and
    // digits.
    const char* name;
    bytes input;
    std::uint32_t tolerate;  // options
    std::int32_t crc_option;
    std::int32_t free_format_bytes;
    std::int32_t status;
    // Offsets from the start of the input. In the cases below next is sync plus the frame length
    // after a decode or a CRC mismatch, sync + 1 after other rejections and missing data, and
    // equal to sync when no sync is found.
    std::uint64_t sync, next;
    // A version of 0 stands for a header that was not read; the test then leaves the channels
    // unchecked. samples is per channel and is 0 unless the frame was decoded.
    std::int32_t version, rate, channels, frame_bytes, bitrate, samples, crc;
    // Bit masks: tolerated has the deviations that were accepted, faults the reasons a header was
    // refused.
    std::uint32_t tolerated, faults;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise show the raw bytes of the struct.
void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }

std::vector<outcome_case> outcome_cases() {
    constexpr std::uint32_t all = KAVOMAD2X_TOLERATE_ALL;
    std::vector<outcome_case> v;
    header_fields l2;                                              // Layer II, 128 kbit/s, 44.1 kHz, stereo
    const bytes plain = build_layer2(l2, layer2_content{}).bytes;  // 417 bytes
    v.push_back({"Mpeg1Layer2", plain, all, KAVOMAD2X_CRC_CHECK, 0, KAVOMAD2X_OK, 0, 417, KAVOMAD2X_MPEG1, 44100, 2,
                 417, 128000, 1152, KAVOMAD2X_CRC_NONE, 0, 0});
    // The 0xFF inside the junk is a near miss: the byte after it is 0x12, and a sync needs its
    // high nibble to be 0xF. The search must go on to offset 4, and next is 4 + 417 = 421.
    const bytes junk = {0x00, 0xFF, 0x12, 0x34};
    v.push_back({"JunkBeforeTheFrame", cat({junk, plain}), all, 0, 0, KAVOMAD2X_OK, 4, 421, 1, 44100, 2, 417, 128000,
                 1152, KAVOMAD2X_CRC_NONE, 0, 0});
    header_fields padded = l2;
    padded.padding_bit = 1;
    const bytes pad = build_layer2(padded, layer2_content{}).bytes;
    v.push_back({"PaddedFrame", pad, all, 0, 0, KAVOMAD2X_OK, 0, 418, 1, 44100, 2, 418, 128000, 1152, 0, 0, 0});
    // a last frame without its padding byte is whole
    v.push_back({"PaddingMissingAtTheEnd", bytes(pad.begin(), pad.end() - 1), all, 0, 0, KAVOMAD2X_OK, 0, 417, 1, 44100,
                 2, 418, 128000, 1152, 0, 0, 0});
    // The header is complete, so rate, length and bitrate are reported although 2 of the 417 bytes
    // are missing; a caller can learn from the result how much to supply.
    v.push_back({"Truncated", bytes(plain.begin(), plain.end() - 2), all, 0, 0, KAVOMAD2X_NEED_DATA, 0, 1, 1, 44100, 2,
                 417, 128000, 0, 0, 0, 0});
    // A header takes 4 bytes. With 3 the sync is located but nothing can be read from it, hence
    // the zeros from version onwards.
    v.push_back({"ThreeBytes", bytes(plain.begin(), plain.begin() + 3), all, 0, 0, KAVOMAD2X_NEED_DATA, 0, 1, 0, 0, 0,
                 0, 0, 0, 0, 0, 0});
    v.push_back(
        {"LastByteMayStartASync", {0x00, 0x00, 0xFF}, all, 0, 0, KAVOMAD2X_NEED_DATA, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The 0xFF is followed by 0x00, and the last byte is not 0xFF, so no frame can start here even
    // if more data arrives: sync and next are both the input size.
    v.push_back({"NoSync", {0x00, 0xFF, 0x00, 0x12}, all, 0, 0, KAVOMAD2X_NO_SYNC, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    v.push_back({"Empty", {}, all, 0, 0, KAVOMAD2X_NO_SYNC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    // the lower sampling rates: Layer II, 24 kHz, mono, 64 kbit/s (index 8): 384 bytes
    header_fields lsf;
    // Mode 3 is mono. The length follows from the Layer II formula: 144 x 64000 / 24000 = 384
    // bytes.
    lsf.id = 0, lsf.sampling_frequency = 1, lsf.mode = 3, lsf.bitrate_index = 8;
    const bytes lsf2 = silent_frame(lsf, 384);
    v.push_back({"LowerRateLayer2", lsf2, all, 0, 0, KAVOMAD2X_OK, 0, 384, KAVOMAD2X_MPEG2, 24000, 1, 384, 64000, 1152,
                 0, KAVOMAD2X_TOLERATE_LSF, 0});
    // A refused header still reports its version and channels, while rate, length and bitrate stay
    // 0. The same pattern holds for the other header faults below.
    v.push_back({"LowerRateSwitchedOff", lsf2, all & ~KAVOMAD2X_TOLERATE_LSF, 0, 0, KAVOMAD2X_BAD_HEADER, 0, 1,
                 KAVOMAD2X_MPEG2, 0, 1, 0, 0, 0, 0, 0, KAVOMAD2X_HDR_VERSION});
    // Layer I at 22.05 kHz, 256 kbit/s (index 14): 4 x trunc(139.3) = 556 bytes, all allocations 0
    header_fields lsf1 = lsf;
    lsf1.layer = 1, lsf1.sampling_frequency = 0, lsf1.bitrate_index = 14, lsf1.mode = 0;
    v.push_back({"LowerRateLayer1", silent_frame(lsf1, 556), all, 0, 0, KAVOMAD2X_OK, 0, 556, KAVOMAD2X_MPEG2, 22050, 2,
                 556, 256000, 384, 0, KAVOMAD2X_TOLERATE_LSF, 0});
    // a lower-rate pair that MPEG-1 forbids (mono, index 11) is allowed there
    header_fields lsf_mono = lsf;
    lsf_mono.bitrate_index = 11;  // 112 kbit/s at 24 kHz: 672 bytes
    v.push_back({"LowerRatesForbidNoPair", silent_frame(lsf_mono, 672), all & ~KAVOMAD2X_TOLERATE_MODE_BITRATE, 0, 0,
                 KAVOMAD2X_OK, 0, 672, 2, 24000, 1, 672, 112000, 1152, 0, KAVOMAD2X_TOLERATE_LSF, 0});

    // forbidden pairs: stereo 32 kbit/s at 48 kHz (96 bytes), mono 384 at 48 kHz (1152 bytes)
    header_fields s32 = l2;
    // 32 kbit/s over two channels leaves 16 per channel, and the length is 144 x 32000 / 48000 =
    // 96 bytes.
    s32.bitrate_index = 1, s32.sampling_frequency = 1;
    const bytes stereo32 = build_layer2(s32, layer2_content{}).bytes;
    v.push_back({"ForbiddenStereo32", stereo32, all, 0, 0, KAVOMAD2X_OK, 0, 96, 1, 48000, 2, 96, 32000, 1152, 0,
                 KAVOMAD2X_TOLERATE_MODE_BITRATE, 0});
    v.push_back({"ForbiddenStereo32SwitchedOff", stereo32, all & ~KAVOMAD2X_TOLERATE_MODE_BITRATE, 0, 0,
                 KAVOMAD2X_BAD_HEADER, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0, KAVOMAD2X_HDR_MODE_BITRATE});
    header_fields m384 = s32;
    m384.bitrate_index = 14, m384.mode = 3;
    v.push_back({"ForbiddenMono384", build_layer2(m384, layer2_content{}).bytes, all, 0, 0, KAVOMAD2X_OK, 0, 1152, 1,
                 48000, 1, 1152, 384000, 1152, 0, KAVOMAD2X_TOLERATE_MODE_BITRATE, 0});

    // free format: the frame above with index 0, its length given or not
    bytes free = plain;
    set_bitrate_index(free, 0, 0);
    // The bitrate of a free-format frame is computed back from its length: 417 x 8 x 44100 / 1152
    // = 127706 bit/s. It falls short of 128000 because the exact length, 417.96 bytes, was
    // truncated.
    v.push_back({"FreeFormat", free, all, 0, 417, KAVOMAD2X_OK, 0, 417, 1, 44100, 2, 417, 127706, 1152, 0,
                 KAVOMAD2X_TOLERATE_FREE_FORMAT, 0});
    v.push_back({"FreeFormatWithoutLength", free, all, 0, 0, KAVOMAD2X_BAD_HEADER, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0,
                 KAVOMAD2X_HDR_FREE_FORMAT});
    v.push_back({"FreeFormatTooLong", free, all, 0, KAVOMAD2X_MAX_FREE_FORMAT_BYTES + 1, KAVOMAD2X_BAD_HEADER, 0, 1, 1,
                 0, 2, 0, 0, 0, 0, 0, KAVOMAD2X_HDR_FREE_FORMAT});
    v.push_back({"FreeFormatTooShort", free, all, 0, 5, KAVOMAD2X_BAD_HEADER, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0,
                 KAVOMAD2X_HDR_FREE_FORMAT});
    // The length itself is acceptable, so the header passes and the tolerance is already reported;
    // what is missing is 500 - 417 = 83 bytes. The bitrate is that of 500 bytes: 500 x 8 x 44100 /
    // 1152 = 153125.
    v.push_back({"FreeFormatLongerThanTheInput", free, all, 0, 500, KAVOMAD2X_NEED_DATA, 0, 1, 1, 44100, 2, 500, 153125,
                 0, 0, KAVOMAD2X_TOLERATE_FREE_FORMAT, 0});
    v.push_back({"FreeFormatSwitchedOff", free, all & ~KAVOMAD2X_TOLERATE_FREE_FORMAT, 0, 417, KAVOMAD2X_BAD_HEADER, 0,
                 1, 1, 0, 2, 0, 0, 0, 0, 0, KAVOMAD2X_HDR_FREE_FORMAT});

    // header faults that no tolerance covers
    bytes layer3 = plain;
    // 0xFB keeps the sync, the MPEG-1 id and the no-CRC bit and sets the two layer bits to 01,
    // which is Layer III.
    layer3[1] = 0xFB;
    v.push_back({"Layer3", layer3, all, 0, 0, KAVOMAD2X_BAD_HEADER, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0, KAVOMAD2X_HDR_LAYER});
    bytes bad_rate = plain;
    // Setting the top six bits spoils two fields at once. Both faults are expected in the result,
    // so header checking must not stop at the first one.
    bad_rate[2] = static_cast<std::uint8_t>(bad_rate[2] | 0xFC);  // index 15, frequency 3
    v.push_back({"Index15Frequency3", bad_rate, all, 0, 0, KAVOMAD2X_BAD_HEADER, 0, 1, 1, 0, 2, 0, 0, 0, 0, 0,
                 KAVOMAD2X_HDR_BITRATE | KAVOMAD2X_HDR_SAMPLE_RATE});

    // CRC
    header_fields prot = l2;
    prot.crc_present = 1;
    layer2_content some;
    // scfsi 2 sends one scale factor for all three parts of the frame, which is why only part 0 is
    // filled in below.
    some.alloc[0][0] = some.alloc[1][0] = 2, some.scfsi[0][0] = some.scfsi[1][0] = 2;
    some.scale[0][0][0] = some.scale[0][1][0] = 10;
    v.push_back({"CrcOk", build_layer2(prot, some).bytes, all, 0, 0, KAVOMAD2X_OK, 0, 417, 1, 44100, 2, 417, 128000,
                 1152, KAVOMAD2X_CRC_OK, 0, 0});
    // Same content as the case before, built with a CRC that does not match, so the CRC option
    // alone decides between the two outcomes that follow.
    const bytes wrong = build_layer2(prot, some, 0x0100).bytes;
    // The header is intact and the length known, so next skips the whole frame here, unlike the
    // other rejections, which advance one byte.
    v.push_back({"CrcMismatch", wrong, all, 0, 0, KAVOMAD2X_BAD_CRC, 0, 417, 1, 44100, 2, 417, 128000, 0,
                 KAVOMAD2X_CRC_MISMATCH, 0, 0});
    v.push_back({"CrcIgnored", wrong, all, KAVOMAD2X_CRC_IGNORE, 0, KAVOMAD2X_OK, 0, 417, 1, 44100, 2, 417, 128000,
                 1152, KAVOMAD2X_CRC_IGNORED, 0, 0});

    // side information
    some.scale[0][1][0] = 63;
    const bytes scf63 = build_layer2(l2, some).bytes;
    v.push_back({"ScaleFactor63", scf63, all, 0, 0, KAVOMAD2X_OK, 0, 417, 1, 44100, 2, 417, 128000, 1152, 0,
                 KAVOMAD2X_TOLERATE_SCALEFACTOR_63, 0});
    v.push_back({"ScaleFactor63SwitchedOff", scf63, all & ~KAVOMAD2X_TOLERATE_SCALEFACTOR_63, 0, 0,
                 KAVOMAD2X_BAD_SCALEFACTOR, 0, 1, 1, 44100, 2, 417, 128000, 0, 0, 0, 0});
    header_fields l1 = l2;
    l1.layer = 1, l1.bitrate_index = 12;  // 384 kbit/s, 44.1 kHz: 416 bytes
    layer1_content alloc15;
    alloc15.alloc[1][3] = 15;
    v.push_back({"Layer1Allocation15", build_layer1(l1, alloc15).bytes, all, 0, 0, KAVOMAD2X_BAD_ALLOCATION, 0, 1, 1,
                 44100, 2, 416, 384000, 0, 0, 0, 0});
    // Layer I free format: 416 bytes imply 416 x 8 x 44100 / 384 = 382200 bit/s
    bytes l1free = build_layer1(l1, layer1_content{}).bytes;
    set_bitrate_index(l1free, 0, 0);
    v.push_back({"Layer1FreeFormat", l1free, all, 0, 416, KAVOMAD2X_OK, 0, 416, 1, 44100, 2, 416, 382200, 384, 0,
                 KAVOMAD2X_TOLERATE_FREE_FORMAT, 0});
    return v;
}

class ExtendedOutcome : public ::testing::TestWithParam<outcome_case> {};

TEST_P(ExtendedOutcome, StatusAndResult) {
    const outcome_case& c = GetParam();
    ext_decoder d;
    d.opt.tolerate = c.tolerate;
    d.opt.crc = c.crc_option;
    d.opt.free_format_bytes = c.free_format_bytes;
    EXPECT_EQ(d.call(c.input), c.status);
    const kavomad2x_result& r = d.res;
    EXPECT_EQ(r.sync, c.sync);
    EXPECT_EQ(r.next, c.next);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.sample_rate, c.rate);
    if (c.version != 0) {
        EXPECT_EQ(r.channels, c.channels);
    }
    EXPECT_EQ(r.frame_bytes, c.frame_bytes);
    EXPECT_EQ(r.bitrate, c.bitrate);
    EXPECT_EQ(r.samples_per_channel, c.samples);
    EXPECT_EQ(r.crc, c.crc);
    EXPECT_EQ(r.tolerated, c.tolerated);
    EXPECT_EQ(r.header_faults, c.faults);
    // PCM only for a decoded frame, and none past it
    const std::size_t written = static_cast<std::size_t>(c.samples * c.channels);
    // Starts at 0 when nothing was decoded, so a rejected frame must leave the whole buffer alone.
    // The assertion ends the test at the first changed sample instead of reporting thousands.
    for (std::size_t i = written; i < d.pcm.size(); ++i) ASSERT_EQ(d.pcm[i], kPoison) << "sample " << i;
    if (c.samples == 0) {
        EXPECT_EQ(d.pcm[0], kPoison);
    }
    if (c.status != KAVOMAD2X_NO_SYNC && c.version != 0) {
        // header has the first byte of the frame on top, so its upper 12 bits are the sync word.
        // Cases whose header was never read are excluded.
        EXPECT_EQ(r.header >> 20, 0xFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedOutcome, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// The frames the extended decoder tolerates keep the contract's outcomes in
// the contract library: the same bytes, the other profile.
TEST(ExtendedInterface, TheContractStillRejectsWhatTheExtendedDecoderTolerates) {
    std::vector<outcome_case> cases = outcome_cases();
    // Cases without an entry here are skipped. A renamed case therefore drops out silently, so the
    // names must be kept in step with outcome_cases.
    const std::map<std::string, std::int32_t> contract_status = {
        {"LowerRateLayer2", HDR_ERR_ID},
        {"LowerRateLayer1", HDR_ERR_ID},
        {"ForbiddenStereo32", HDR_ERR_MODE_BITRATE},
        {"ForbiddenMono384", HDR_ERR_MODE_BITRATE},
        {"ScaleFactor63", STATUS_BAD_SCALEFACTOR},
        {"FreeFormat", STATUS_OK},  // decoded with table 2, length 0
    };
    for (const auto& c : cases) {
        const auto it = contract_status.find(c.name);
        if (it == contract_status.end()) continue;
        test_decoder d;
        std::vector<std::int16_t> out(KAVOMAD2_MAX_FRAME_SAMPLES);
        const bytes in = cat({c.input, bytes(8, 0)});  // (the contract asks for the rounded length)
        const decode_io io = d.call(in, 0, out.data());
        EXPECT_EQ(io.status, it->second) << c.name;
        if (it->second == STATUS_OK) {
            // The index gives no bitrate, so the contract decoder counts the frame as 0 bytes
            // long, and the padding bit is 0 here: the input pointer stays at the start of the
            // frame.
            EXPECT_EQ(io.input, in.data()) << "a free-format frame advances by its padding only";
            EXPECT_EQ(d.state->alloc_table_number, 2);
        } else {
            EXPECT_EQ(io.output_bytes, 0) << c.name;
        }
        // Default tolerances are used on purpose, with only the length taken from the case, to
        // show that accepting these frames needs no setting beyond it.
        ext_decoder x;
        x.opt.free_format_bytes = c.free_format_bytes;
        EXPECT_EQ(x.call(c.input), KAVOMAD2X_OK) << c.name << " (extended, default tolerances)";
    }
}

TEST(ExtendedInterface, ArgumentsAndRoom) {
    const bytes frame = build_layer2(header_fields{}, layer2_content{}).bytes;
    ext_decoder d;
    kavomad2x_result r;
    EXPECT_EQ(kavomad2x_decode(d.st.get(), &d.opt, frame.data(), frame.size(), d.pcm.data(), 2304, nullptr),
              KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_decode(nullptr, &d.opt, frame.data(), frame.size(), d.pcm.data(), 2304, &r),
              KAVOMAD2X_BAD_ARGUMENT);
    // A zero-filled state is not a usable one: kavomad2x_init has to run first, and decode is
    // expected to notice that it did not.
    kavomad2x_state fresh{};  // never initialised
    EXPECT_EQ(kavomad2x_decode(&fresh, &d.opt, frame.data(), frame.size(), d.pcm.data(), 2304, &r),
              KAVOMAD2X_BAD_ARGUMENT);
    // The options carry their own size. A value too small for the struct must be refused before
    // the fields are relied on.
    kavomad2x_options small = d.opt;
    small.size = 8;
    EXPECT_EQ(kavomad2x_decode(d.st.get(), &small, frame.data(), frame.size(), d.pcm.data(), 2304, &r),
              KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_decode(d.st.get(), &d.opt, nullptr, 10, d.pcm.data(), 2304, &r), KAVOMAD2X_BAD_ARGUMENT);
    // null options are the defaults
    EXPECT_EQ(kavomad2x_decode(d.st.get(), nullptr, frame.data(), frame.size(), d.pcm.data(), 2304, &r), KAVOMAD2X_OK);
    // a stereo Layer II frame needs 2304 samples
    std::fill(d.pcm.begin(), d.pcm.end(), kPoison);
    EXPECT_EQ(d.call(frame, 2303), KAVOMAD2X_NO_ROOM);
    // next stays at the frame instead of passing it, so the caller can repeat the call with a
    // larger buffer and lose nothing.
    EXPECT_EQ(d.res.next, d.res.sync);
    EXPECT_EQ(d.pcm[0], kPoison);
    EXPECT_EQ(kavomad2x_state_size(), sizeof(kavomad2x_state));
    EXPECT_EQ(kavomad2x_init(nullptr), KAVOMAD2X_BAD_ARGUMENT);
}

// Option values this library does not know, and a state off its 8-byte
// alignment, are refused: nothing read or written.
TEST(ExtendedInterface, UnknownOptionValuesAndMisalignedStatesAreRefused) {
    const bytes frame = build_layer2(header_fields{}, layer2_content{}).bytes;
    struct unknown {
        const char* what;
        void (*set)(kavomad2x_options&);
    };
    const unknown cases[] = {
        {"arithmetic 2", [](kavomad2x_options& o) { o.arithmetic = 2; }},
        {"arithmetic -1", [](kavomad2x_options& o) { o.arithmetic = -1; }},
        {"arithmetic INT32_MAX", [](kavomad2x_options& o) { o.arithmetic = INT32_MAX; }},
        {"crc 2", [](kavomad2x_options& o) { o.crc = 2; }},
        {"crc -1", [](kavomad2x_options& o) { o.crc = -1; }},
        {"tolerance 0x10", [](kavomad2x_options& o) { o.tolerate |= 0x10; }},
        {"tolerance bit 31", [](kavomad2x_options& o) { o.tolerate = 0x80000000u; }},
    };
    for (const unknown& c : cases) {
        ext_decoder d;
        c.set(d.opt);
        EXPECT_EQ(d.call(frame), KAVOMAD2X_BAD_ARGUMENT) << c.what;
        EXPECT_EQ(d.res.next, 0u) << c.what;
        EXPECT_EQ(d.pcm[0], kPoison) << c.what;
        kavomad2x_result r;
        EXPECT_EQ(kavomad2x_read_header(&d.opt, frame.data(), frame.size(), &r), KAVOMAD2X_BAD_ARGUMENT) << c.what;
        // the same record with every value known decodes
        kavomad2x_default_options(&d.opt);
        EXPECT_EQ(d.call(frame), KAVOMAD2X_OK) << c.what;
    }
    // a record of the first size has no arithmetic: what follows it is not read
    ext_decoder first;
    first.opt.size = 16;
    first.opt.arithmetic = 2;
    EXPECT_EQ(first.call(frame), KAVOMAD2X_OK);

    // a state off its alignment: refused by init, and by decode even as a
    // byte copy of a working state (which a state otherwise may be)
    ext_decoder d;
    auto block = std::make_unique<std::uint64_t[]>(sizeof(kavomad2x_state) / 8 + 1);
    for (const std::size_t shift : {1u, 2u, 4u}) {
        if (shift % alignof(kavomad2x_state) == 0) continue;  // (4 is aligned where a uint64_t is aligned to 4)
        auto* odd = reinterpret_cast<kavomad2x_state*>(reinterpret_cast<std::uint8_t*>(block.get()) + shift);
        EXPECT_EQ(kavomad2x_init(odd), KAVOMAD2X_BAD_ARGUMENT) << shift;
        std::memcpy(static_cast<void*>(odd), d.st.get(), sizeof(kavomad2x_state));
        kavomad2x_result r;
        EXPECT_EQ(kavomad2x_decode(odd, &d.opt, frame.data(), frame.size(), d.pcm.data(), 2304, &r),
                  KAVOMAD2X_BAD_ARGUMENT)
            << shift;
    }
    auto* aligned = reinterpret_cast<kavomad2x_state*>(block.get());
    std::memcpy(static_cast<void*>(aligned), d.st.get(), sizeof(kavomad2x_state));
    kavomad2x_result r;
    EXPECT_EQ(kavomad2x_decode(aligned, &d.opt, frame.data(), frame.size(), d.pcm.data(), 2304, &r), KAVOMAD2X_OK);
}

TEST(ExtendedInterface, ReadHeaderMatchesDecode) {
    header_fields h;
    h.padding_bit = 1;
    const bytes frame = build_layer2(h, layer2_content{}).bytes;
    ext_decoder d;
    kavomad2x_result hr;
    ASSERT_EQ(kavomad2x_read_header(&d.opt, frame.data(), frame.size(), &hr), KAVOMAD2X_OK);
    ASSERT_EQ(d.call(frame), KAVOMAD2X_OK);
    EXPECT_EQ(hr.header, d.res.header);
    EXPECT_EQ(hr.frame_bytes, d.res.frame_bytes);
    EXPECT_EQ(hr.bitrate, d.res.bitrate);
    EXPECT_EQ(hr.sample_rate, d.res.sample_rate);
    EXPECT_EQ(kavomad2x_read_header(&d.opt, frame.data(), 3, &hr), KAVOMAD2X_NEED_DATA);
    // Starting one byte late leaves 0xFD, the rest of the header and zeros. There is no 0xFF among
    // these 10 bytes, so the result is NO_SYNC and not a request for data.
    EXPECT_EQ(kavomad2x_read_header(&d.opt, frame.data() + 1, 10, &hr), KAVOMAD2X_NO_SYNC);
}

// A byte copy of a state goes on with the same stream.
TEST(ExtendedInterface, CopiedStateContinuesTheStream) {
    layer2_content c;
    c.alloc[0][0] = c.alloc[1][0] = 3, c.scfsi[0][0] = c.scfsi[1][0] = 2;
    for (int g = 0; g < 12; ++g) c.codes[g][0][0][0] = c.codes[g][1][1][0] = g % 5;
    const bytes frame = build_layer2(header_fields{}, c).bytes;
    ext_decoder a;
    ASSERT_EQ(a.call(frame), KAVOMAD2X_OK);
    ext_decoder b;
    *b.st = *a.st;
    ASSERT_EQ(a.call(frame), KAVOMAD2X_OK);
    ASSERT_EQ(b.call(frame), KAVOMAD2X_OK);
    EXPECT_EQ(a.pcm, b.pcm);
    // copies to every aligned address of a cache line, one after the other
    // (the precise history moves with the record's offset to a line), each
    // going on as the original does
    auto block = std::make_unique<std::uint64_t[]>(sizeof(kavomad2x_state) / 8 + 8);
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    const kavomad2x_state* from = a.st.get();
    for (const std::size_t shift : {8u, 24u, 16u, 56u, 0u, 40u, 32u, 48u}) {
        auto* to = reinterpret_cast<kavomad2x_state*>(reinterpret_cast<std::uint8_t*>(block.get()) + shift);
        std::memmove(static_cast<void*>(to), from, sizeof(kavomad2x_state));
        ASSERT_EQ(a.call(frame), KAVOMAD2X_OK);
        kavomad2x_result r;
        ASSERT_EQ(kavomad2x_decode(to, &a.opt, frame.data(), frame.size(), pcm.data(), pcm.size(), &r), KAVOMAD2X_OK);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), a.pcm.begin())) << shift;
        from = to;
    }
}

// ---- tolerances at every kernel level ----

// The internal frame decoding with a chosen kernel context.
struct level_decoder {
    std::unique_ptr<decoder_state> state = std::make_unique<decoder_state>();
    frame_header header{};
    api::table_block table{};
    api::profile p = api::extended_profile(
        api::kTolerateScale63 | api::kTolerateModeBitrate | api::kTolerateFreeFormat | api::kTolerateLsf, true, 0,
        nullptr, table);
    explicit level_decoder(std::int32_t free_format_bytes = 0) {
        api::init(*state, &header);
        p.free_format_bytes = free_format_bytes;
    }
    // (no api::exit: an extended-profile state points at the table above, it holds no block)
    level_decoder(const level_decoder&) = delete;
    level_decoder& operator=(const level_decoder&) = delete;
    // All frames of a stream, concatenated PCM; frames counted.
    std::vector<std::int16_t> stream(const bytes& in, const dsp& k, int* frames = nullptr,
                                     std::uint32_t* tolerated = nullptr) {
        std::vector<std::int16_t> out, pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
        std::size_t at = 0;
        int n = 0;
        for (int guard = 0; guard < 100000 && at < in.size(); ++guard) {
            api::frame_report r;
            api::decode_frame(in.data() + at, in.size() - at, 0, pcm.data(), 2 * pcm.size(), *state, p, k, r);
            if (r.outcome == api::frame_outcome::no_sync) break;
            if (r.outcome == api::frame_outcome::decoded) {
                ++n;
                if (tolerated != nullptr) *tolerated |= r.tolerated;
                const int samples = (header.mode == 3 ? 1 : 2) * (header.layer == 1 ? 384 : 1152);
                out.insert(out.end(), pcm.begin(), pcm.begin() + samples);
                at += r.sync + static_cast<std::size_t>(r.length + r.padding);
            } else {
                at += r.sync + 1;
            }
        }
        if (frames != nullptr) *frames = n;
        return out;
    }
};

// The levels this build and processor run (scalar first).
std::vector<const dsp*> levels() {
    std::vector<const dsp*> v;
    for (const simd::level l : simd::kAllLevels) {
        // dsp_for returns null for a level that cannot run here, so the tests compare fewer levels
        // on such a machine instead of failing.
        if (const dsp* k = dsp_for(l)) v.push_back(k);
    }
    return v;
}

// PCM of a stream at every level; every level must give the scalar level's.
std::vector<std::int16_t> decode_at_every_level(const bytes& in, std::int32_t free_format_bytes = 0) {
    std::vector<std::int16_t> ref;
    for (const dsp* k : levels()) {
        // Each level gets a new decoder, because the filterbank history left by one level would
        // change the first samples of the next.
        level_decoder d(free_format_bytes);
        const auto pcm = d.stream(in, *k);
        if (k->level == simd::level::scalar) {
            // The scalar level must come first in levels(); another level met before it would be
            // compared with an empty vector.
            ref = pcm;
        } else {
            EXPECT_EQ(pcm, ref) << "level " << simd::level_name(k->level);
        }
    }
    return ref;
}

// Random Layer II content below sblimit, small allocations (the frame stays
// within 1152 bytes) and scale factor indices 0..62.
layer2_content random_layer2(std::mt19937& rng, const header_fields& h) {
    layer2_content c;
    const int table = layer2_table(h), sblimit = layer2_sblimit(h);
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < sblimit; ++sb) {
            c.alloc[ch][sb] = static_cast<int>(rng() % 3);
            c.scfsi[ch][sb] = static_cast<int>(rng() % 4);
            for (int p = 0; p < 3; ++p) c.scale[p][ch][sb] = static_cast<int>(rng() % 63);
            // Codes must stay below the level count of the chosen row. An allocation of 0 has no
            // row, and the 1 makes the modulo give code 0.
            const int levels = c.alloc[ch][sb] ? layer2_row(table, sb, c.alloc[ch][sb]).levels : 1;
            for (int g = 0; g < 12; ++g) {
                for (int s = 0; s < 3; ++s)
                    c.codes[g][s][ch][sb] = static_cast<int>(rng() % static_cast<unsigned>(levels));
            }
        }
    }
    return c;
}

// Scale factor index 63 makes its part of the subband silent: a subband with
// 63 in all three parts gives the PCM of the same frame with that subband not
// allocated, at every level, in every position of the lanes.
TEST(ExtendedTolerance, ScaleFactor63IsSilenceAtEveryLevel) {
    std::mt19937 rng(63);
    header_fields h;
    h.bitrate_index = 14, h.sampling_frequency = 1;  // 384 kbit/s, 48 kHz: table 0
    for (const int mode : {0, 3}) {
        h.mode = mode;
        for (const int sb : {0, 1, 7, 8, 15, 26}) {
            layer2_content with63 = random_layer2(rng, h);
            // The codes were drawn for an allocation of 0, 1 or 2. Level counts rise with the
            // index, so those codes still fit when the allocation is raised to 2.
            with63.alloc[0][sb] = 2;
            // Any scfsi pattern will do, since all three parts are set to 63 below: whichever
            // scale factors are sent, each part ends up with 63.
            with63.scfsi[0][sb] = static_cast<int>(rng() % 4);
            for (int p = 0; p < 3; ++p) with63.scale[p][0][sb] = 63;
            layer2_content without = with63;
            without.alloc[0][sb] = 0;
            const auto a = decode_at_every_level(build_layer2(h, with63).bytes);
            const auto b = decode_at_every_level(build_layer2(h, without).bytes);
            // Rules out a match between two empty results, which is what two refused frames would
            // give.
            ASSERT_EQ(a.size(), static_cast<std::size_t>(1152 * (mode == 3 ? 1 : 2)));
            EXPECT_EQ(a, b) << "mode " << mode << " subband " << sb;
        }
        // 63 in one part only: the levels agree
        layer2_content part = random_layer2(rng, h);
        // scfsi 0 sends a separate scale factor for each of the three parts, so the middle one can
        // be 63 while its neighbours keep their own.
        part.alloc[0][3] = 1, part.scfsi[0][3] = 0, part.scale[1][0][3] = 63;
        (void)decode_at_every_level(build_layer2(h, part).bytes);
    }
    // Layer I
    header_fields l1;
    l1.layer = 1, l1.bitrate_index = 14, l1.sampling_frequency = 1;  // 448 bytes
    for (const int sb : {0, 5, 31}) {
        layer1_content with63;
        for (int ch = 0; ch < 2; ++ch) {
            for (int s = 0; s < 32; ++s) {
                with63.alloc[ch][s] = static_cast<int>(rng() % 4);
                with63.scale[ch][s] = static_cast<int>(rng() % 63);
                for (int k = 0; k < 12; ++k)
                    with63.codes[k][ch][s] = static_cast<int>(rng() % (2u << with63.alloc[ch][s]));
            }
        }
        // Raising the allocation to 3 keeps the drawn codes valid, since 3 was the largest that
        // could be drawn. It is set explicitly because a subband without an allocation carries no
        // scale factor.
        with63.alloc[1][sb] = 3, with63.scale[1][sb] = 63;
        layer1_content without = with63;
        without.alloc[1][sb] = 0;
        EXPECT_EQ(decode_at_every_level(build_layer1(l1, with63).bytes),
                  decode_at_every_level(build_layer1(l1, without).bytes))
            << "subband " << sb;
    }
}

// An MPEG-1 and a lower-rate Layer I frame of the same length carry the same
// audio syntax: identical PCM (the filterbank does not know the rate).
TEST(ExtendedTolerance, LowerRateLayer1EqualsMpeg1OfTheSameLength) {
    struct pair {
        int frequency, mpeg1_index, lsf_index;  // 44.1/22.05: 384/192; 48/24: 448/224; 32/16: 256/128
    };
    std::mt19937 rng(1);
    // Halving both bitrate and rate leaves the slot count alone: 12 x 384000 / 44100 and 12 x
    // 192000 / 22050 are both 104.5. The lower rates have their own bitrate list, so 448 and 224
    // kbit/s have different indices, 14 and 13.
    for (const pair p : {pair{0, 12, 12}, pair{1, 14, 13}, pair{2, 8, 8}}) {
        // Stereo, joint stereo and mono. The mode extension matters in mode 1 only, where the
        // upper subbands share their codes between the channels.
        for (const int mode : {0, 1, 3}) {
            header_fields h;
            h.layer = 1, h.mode = mode, h.mode_extension = 1, h.sampling_frequency = p.frequency;
            h.bitrate_index = p.mpeg1_index;
            layer1_content c;
            for (int ch = 0; ch < 2; ++ch) {
                for (int s = 0; s < 32; ++s) {
                    c.alloc[ch][s] = static_cast<int>(rng() % 4);
                    c.scale[ch][s] = static_cast<int>(rng() % 63);
                    for (int k = 0; k < 12; ++k) c.codes[k][ch][s] = static_cast<int>(rng() % (2u << c.alloc[ch][s]));
                }
            }
            // Two frames, so that the second is decoded with a history left by the first.
            bytes mpeg1 = stream_of({build_layer1(h, c), build_layer1(h, c)}, 0);
            const std::size_t length = mpeg1.size() / 2;
            bytes lsf = mpeg1;
            for (std::size_t at : {std::size_t{0}, length}) {
                lsf[at + 1] = static_cast<std::uint8_t>(lsf[at + 1] & ~0x08);  // id 0
                set_bitrate_index(lsf, at, p.lsf_index);
            }
            ext_decoder probe;
            // Checks that the patched header really is read as a lower-rate one of the same
            // length; without this, a patch that did nothing would still give equal PCM.
            ASSERT_EQ(probe.call(lsf), KAVOMAD2X_OK);
            ASSERT_EQ(probe.res.frame_bytes, static_cast<std::int32_t>(length));
            ASSERT_EQ(probe.res.version, KAVOMAD2X_MPEG2);
            const auto a = decode_at_every_level(mpeg1);
            ASSERT_EQ(a.size(), static_cast<std::size_t>(2 * 384 * (mode == 3 ? 1 : 2)));
            EXPECT_EQ(a, decode_at_every_level(lsf)) << "frequency " << p.frequency << " mode " << mode;
        }
    }
}

// A forbidden pair decodes as the table of its bitrate per channel says: a
// stereo 32 kbit/s frame at 48 kHz (16 per channel, table 2) reads as the
// same audio data in a legal stereo 64 kbit/s frame (32 per channel, table 2).
TEST(ExtendedTolerance, ForbiddenPairUsesTheTableOfItsBitratePerChannel) {
    std::mt19937 rng(32);
    header_fields legal;
    legal.bitrate_index = 4, legal.sampling_frequency = 1;  // 64 kbit/s stereo, 192 bytes
    layer2_content c;
    for (int ch = 0; ch < 2; ++ch) {
        // The content must fit the shorter frame. Header 32 bits, allocations 52, scfsi 8, scale
        // factors 24 and 12 x 4 triplets of 5 bits make 356 bits, about 45 bytes, so cutting the
        // frame to 96 removes nothing but padding.
        for (int sb = 0; sb < 2; ++sb) {
            c.alloc[ch][sb] = 1, c.scfsi[ch][sb] = 2, c.scale[0][ch][sb] = static_cast<int>(rng() % 63);
            for (int g = 0; g < 12; ++g) {
                for (int s = 0; s < 3; ++s) c.codes[g][s][ch][sb] = static_cast<int>(rng() % 3);
            }
        }
    }
    const bytes good = build_layer2(legal, c).bytes;
    bytes forbidden(good.begin(), good.begin() + 96);  // 32 kbit/s frames are 96 bytes; the data fits
    set_bitrate_index(forbidden, 0, 1);
    std::uint32_t tolerated = 0;
    // Two separate decoders, so that both frames start from the same empty history.
    level_decoder a, b;
    const auto pcm = a.stream(forbidden, active_dsp(), nullptr, &tolerated);
    EXPECT_EQ(tolerated, api::kTolerateModeBitrate);
    EXPECT_EQ(pcm, b.stream(good, active_dsp()));
}

// ---- encoder-made fixtures ----

std::filesystem::path streams_dir() { return std::filesystem::path(KAVOMAD2_TEST_STREAMS_DIR); }

// Free-format rewrites of standard streams: every frame's bitrate index set
// to 0, its padding bit kept (a padded frame keeps its padding slot), and the
// standard length as the measured one: the originals' PCM exactly.
TEST(ExtendedFreeFormat, RewritesOfStandardStreamsGiveTheOriginalsPcm) {
    struct rewrite {
        const char* name;
        std::int32_t length;  // without padding
    };
    // Each length is trunc(144 x bitrate / rate). Three divide evenly, while 144 x 256000 / 44100
    // = 835.9 does not, so that stream mixes frames of 835 and 836 bytes and exercises the
    // padding.
    for (const rewrite& w :
         {rewrite{"twolame-48000-stereo-192.mp2", 576}, rewrite{"twolame-48000-stereo-384.mp2", 1152},
          rewrite{"twolame-44100-stereo-256.mp2", 835}, rewrite{"twolame-32000-dual-320.mp2", 1440}}) {
        const bytes original = read_file(streams_dir() / w.name);
        ASSERT_FALSE(original.empty()) << w.name;
        bytes free = original;
        std::size_t at = 0;
        int frames = 0, padded = 0;
        while (at + 4 <= free.size()) {
            // Checks that the walk is still on a frame boundary. A wrong length would otherwise
            // overwrite bitrate nibbles in the middle of audio data.
            ASSERT_EQ(free[at], 0xFF) << w.name << " at " << at;
            const int padding = (free[at + 2] >> 1) & 1;
            set_bitrate_index(free, at, 0);
            at += static_cast<std::size_t>(w.length + padding);
            ++frames, padded += padding;
        }
        // The walk must end exactly at the end of the file, so the stream holds whole frames and
        // the count below is right.
        ASSERT_EQ(at, free.size()) << w.name;
        EXPECT_EQ(kavomad2x_measure_free_format(free.data(), free.size()), w.length) << w.name;
        EXPECT_EQ(kavomad2x_measure_free_format(original.data(), original.size()), 0) << "not free format";
        if (w.length == 835) {
            EXPECT_GT(padded, 0) << "the 44.1 kHz source should have padded frames";
        }
        const auto want = decode_at_every_level(original);
        // These sources have two channels, so a Layer II frame gives 2 x 1152 = 2304 samples.
        ASSERT_EQ(want.size(), static_cast<std::size_t>(frames * 2304)) << w.name;
        EXPECT_EQ(decode_at_every_level(free, w.length), want) << w.name;
        // and through the C interface, every frame reported as free format
        ext_decoder d;
        d.opt.free_format_bytes = w.length;
        std::vector<std::int32_t> statuses;
        const auto pcm = d.stream(free, &statuses);
        EXPECT_EQ(static_cast<int>(pcm.size()), frames) << w.name;
        // A new decoder looks at the first frame alone, because d holds only the result of its
        // last call, the NO_SYNC at the end of the stream.
        ext_decoder one;
        one.opt.free_format_bytes = w.length;
        EXPECT_EQ(one.call(free), KAVOMAD2X_OK);
        EXPECT_EQ(one.res.tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT, KAVOMAD2X_TOLERATE_FREE_FORMAT);
        EXPECT_EQ(one.res.bitrate_index, 0);
    }
}

// The measured length of a free-format stream: the next matching header,
// confirmed by the one after it.
TEST(ExtendedFreeFormat, MeasuredLength) {
    const bytes twolame = read_file(streams_dir() / "twolame-48000-joint-192-free.mp2");
    EXPECT_EQ(kavomad2x_measure_free_format(twolame.data(), twolame.size()), 576);
    // two frames: nothing to confirm with, the distance stands
    EXPECT_EQ(kavomad2x_measure_free_format(twolame.data(), 1152 + 4), 576);
    // 580 is 576 + 4: the smallest input that has the second header whole. One byte less, and
    // there is no distance to measure.
    EXPECT_EQ(kavomad2x_measure_free_format(twolame.data(), 580), 576);  // the second header only
    EXPECT_EQ(kavomad2x_measure_free_format(twolame.data(), 579), 0);    // one frame only
    // a header-like word inside the first frame that the frame after it does not confirm
    bytes planted = twolame;
    // The copied header suggests a length of 100, but offset 200 has no matching header, so the
    // candidate must be dropped and the search go on to 576.
    std::copy(twolame.begin(), twolame.begin() + 4, planted.begin() + 100);
    EXPECT_EQ(kavomad2x_measure_free_format(planted.data(), planted.size()), 576);
    // Measuring starts at the first byte and does not search for a sync, so one byte late gives 0.
    EXPECT_EQ(kavomad2x_measure_free_format(twolame.data() + 1, twolame.size() - 1), 0);
    EXPECT_EQ(kavomad2x_measure_free_format(nullptr, 100), 0);
}

// The small encoder fixtures (an index-63 stream, a lower-rate one, a free-format
// one, and the sources of the rewrites), frame by frame against their hashes
// in tests/streams/expected.txt, at every level; and every frame decodes.
TEST(ExtendedFixtures, PerFrameHashes) {
    std::map<std::string, std::vector<std::string>> want;
    {
        std::ifstream in(streams_dir() / "expected.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string name, hash;
            int frame = 0;
            if (line.empty() || line[0] == '#' || !(ls >> name >> frame >> hash)) continue;
            want[name].push_back(hash);
        }
    }
    struct fixture {
        const char* name;
        std::int32_t free_format_bytes;
        std::uint32_t tolerated;  // at least these in some frame
    };
    const fixture fixtures[] = {
        {"twolame-32000-mono-64-scf63.mp2", 0, api::kTolerateScale63},
        {"twolame-24000-joint-96-lsf.mp2", 0, api::kTolerateLsf},
        {"twolame-48000-joint-192-free.mp2", 576, api::kTolerateFreeFormat},
        {"twolame-48000-stereo-192.mp2", 0, 0},
        {"twolame-48000-stereo-384.mp2", 0, 0},
        {"twolame-44100-stereo-256.mp2", 0, 0},
        {"twolame-32000-dual-320.mp2", 0, 0},
    };
    std::string fresh;
    for (const fixture& f : fixtures) {
        const bytes data = read_file(streams_dir() / f.name);
        ASSERT_FALSE(data.empty()) << f.name;
        std::vector<std::int16_t> ref;
        for (const dsp* k : levels()) {
            level_decoder d(f.free_format_bytes);
            int frames = 0;
            std::uint32_t tolerated = 0;
            const auto pcm = d.stream(data, *k, &frames, &tolerated);
            EXPECT_EQ(tolerated & f.tolerated, f.tolerated) << f.name;
            if (k->level != simd::level::scalar) {
                EXPECT_EQ(pcm, ref) << f.name << " at level " << simd::level_name(k->level);
                continue;
            }
            ref = pcm;
            const std::size_t per_frame = pcm.size() / static_cast<std::size_t>(frames > 0 ? frames : 1);
            std::vector<std::string> got;
            for (int i = 0; i < frames; ++i) {
                got.push_back(pcm_sha256_hex({pcm.data() + per_frame * static_cast<std::size_t>(i), per_frame}));
                fresh += std::string(f.name) + " " + std::to_string(i) + " " + got.back() + "\n";
            }
            EXPECT_EQ(got, want[f.name]) << f.name;
        }
    }
    if (HasFailure()) std::printf("# tests/streams/expected.txt as decoded now:\n%s", fresh.c_str());
}

// The lower-rate vector l2-test32 (24 kHz, 63 frames) reaches 70 dB against its
// high-precision PCM (little-endian), as accuracy.py measures: PSNR =
// 10 log10(32767^2 / MSE).
TEST(ExtendedVectors, LowerRateTest32Reaches70Db) {
    KAVOMAD2_REQUIRE_VECTORS();
    const bytes stream = read_file(vectors_dir() / "extra" / "l2-test32.bit");
    const bytes ref = read_file(vectors_dir() / "extra" / "l2-test32.pcm");
    ext_decoder d;
    d.opt.arithmetic = KAVOMAD2X_ARITHMETIC_CONTRACT;  // the arithmetic of decode_at_every_level
    std::vector<std::int32_t> statuses;
    const auto frames = d.stream(stream, &statuses);
    ASSERT_EQ(frames.size(), 63u);
    std::vector<std::int16_t> pcm;
    for (const auto& f : frames) pcm.insert(pcm.end(), f.begin(), f.end());
    ASSERT_EQ(pcm.size() * 2, ref.size());
    double sum = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto r = static_cast<std::int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
        const double e = static_cast<double>(pcm[i]) - r;
        sum += e * e;
    }
    const double psnr = 10 * std::log10(32767.0 * 32767.0 / (sum / static_cast<double>(pcm.size())));
    EXPECT_GE(psnr, 70.0);
    // and the same PCM at every level
    EXPECT_EQ(decode_at_every_level(stream), pcm);
}

}  // namespace
}  // namespace kavomad2::test
