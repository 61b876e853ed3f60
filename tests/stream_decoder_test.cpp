// The C++ layer: Decoder (one library call) and StreamDecoder (chunked input,
// host policy, free format, the final frame, concealment).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstring>
#include <random>
#include <stdexcept>

#include "kavomad2.hpp"
#include "support/bit_writer.hpp"
#include "support/frame_builder.hpp"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

const std::vector<std::string> kIsoStreams = {"l1-fl1",  "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",
                                              "l1-fl6",  "l1-fl7",  "l1-fl8",  "l2-fl10", "l2-fl11",
                                              "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

struct collected {
    std::vector<std::vector<std::int16_t>> pcm;  // per frame handed out
    std::vector<StreamFrame> events;             // every step, pcm span cleared
    StreamStats stats;
};

// Feeds `data` in chunks of the sizes `next_chunk` gives (0 = the rest at once).
// (The contract's arithmetic, so that the PCM is the library's: the hashes of
// expected-pcm.txt; Arithmetic::precise is checked against its own below.)
template <class NextChunk>
collected run(const std::vector<std::uint8_t>& data, NextChunk next_chunk, Concealment c = Concealment::repeat,
              Arithmetic arithmetic = Arithmetic::contract) {
    collected out;
    StreamOptions options;
    options.concealment = c;
    options.arithmetic = arithmetic;
    StreamDecoder dec(options);
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status == STATUS_OK) out.pcm.emplace_back(f.pcm.begin(), f.pcm.end());
        StreamFrame copy = f;
        copy.pcm = {};
        out.events.push_back(copy);
    };
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t n = next_chunk();
        if (n == 0 || n > data.size() - at) n = data.size() - at;
        dec.feed(std::span<const std::uint8_t>(data).subspan(at, n), on_frame);
        at += n;
    }
    dec.finish(on_frame);
    out.stats = dec.stats();
    return out;
}
collected whole(const std::vector<std::uint8_t>& data, Concealment c = Concealment::repeat) {
    return run(
        data, [] { return std::size_t{0}; }, c);
}
collected bytewise(const std::vector<std::uint8_t>& data) {
    return run(data, [] { return std::size_t{1}; });
}

const expected_stream& expected(const std::string& name) {
    static const std::vector<expected_stream> all = expected_streams();
    for (const auto& s : all) {
        if (s.name == name) return s;
    }
    static const expected_stream none{};
    return none;
}

void expect_hashes(const collected& got, const expected_stream& exp) {
    ASSERT_GE(got.pcm.size(), exp.frames.size());
    for (std::size_t i = 0; i < exp.frames.size(); ++i) {
        ASSERT_EQ(pcm_sha256_hex(got.pcm[i]), exp.frames[i].sha256) << exp.name << ": first differing frame " << i + 1;
    }
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

// --- every ISO stream: any chunking gives the library's frame-by-frame PCM ---

class IsoStream : public ::testing::TestWithParam<std::string> {};

TEST_P(IsoStream, AnyChunkingGivesTheFrameByFramePcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / (GetParam() + ".bit"));
    const collected all = whole(data);
    expect_hashes(all, expected(GetParam()));
    // every frame of the file, the final one included (l2-fl11 ends one byte short)
    EXPECT_EQ(all.pcm.size(), expected(GetParam()).frames.size() + (GetParam() == "l2-fl11" ? 1 : 0));
    EXPECT_EQ(all.stats.bytes_skipped, 0u);
    EXPECT_EQ(all.stats.crc_concealed, 0u);

    const collected one = bytewise(data);
    ASSERT_EQ(one.pcm.size(), all.pcm.size());
    EXPECT_TRUE(one.pcm == all.pcm);

    std::mt19937 rng(7);
    const collected random = run(data, [&] { return std::size_t{1} + rng() % 3000; });
    EXPECT_TRUE(random.pcm == all.pcm);
    ASSERT_EQ(random.events.size(), all.events.size());
    for (std::size_t i = 0; i < all.events.size(); ++i) EXPECT_EQ(random.events[i].offset, all.events[i].offset);
}

INSTANTIATE_TEST_SUITE_P(Iso, IsoStream, ::testing::ValuesIn(kIsoStreams), param_name);

// The last frame of l2-fl11 is whole by its own (truncated) length, which is
// what the extended decoder needs; the contract asks for the rounded length,
// one byte more.
TEST(FinalFrame, FinalFrameOfFl11Decodes) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(vectors_dir() / "iso" / "l2-fl11.bit");
    const collected got = whole(data);
    ASSERT_EQ(got.pcm.size(), 49u);
    EXPECT_EQ(got.stats.zero_padded, 0u);
    EXPECT_EQ(got.events.back().offset + got.events.back().length, data.size());

    // the same as the library gives when the missing byte is there as a zero
    data.push_back(0);
    const decoded_stream lib = decode_stream(data);
    ASSERT_EQ(lib.frames.size(), 49u);
    EXPECT_TRUE(lib.frames.back() == got.pcm.back());
}

TEST(FinalFrame, FrameCutShortIsReportedTruncated) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    ASSERT_EQ(data.size(), 49u * 576u);
    data.erase(data.end() - 100, data.end());  // the last frame loses 100 bytes
    const collected got = whole(data);
    EXPECT_EQ(got.pcm.size(), 48u);
    EXPECT_EQ(got.stats.truncated, 1u);
    EXPECT_EQ(got.events.back().status, status_truncated);
    EXPECT_EQ(got.stats.bytes_skipped, 476u);
}

// --- free format ---

// A copy of a stream with the bitrate index of every frame set to 0.
std::vector<std::uint8_t> as_free_format(std::vector<std::uint8_t> data) {
    const decoded_stream frames = decode_stream(data);
    for (long offset : frames.offsets) data[static_cast<std::size_t>(offset) + 2] &= 0x0F;
    return data;
}

// Streams without CRC (the header's bitrate index is covered by it) whose
// Layer II table does not depend on the bitrate index being 0.
class FreeFormat : public ::testing::TestWithParam<std::string> {};

TEST_P(FreeFormat, BoundedByTheNextSyncWordUpToTheLastFrame) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = as_free_format(read_file(vectors_dir() / "iso" / (GetParam() + ".bit")));
    const collected got = whole(data);
    expect_hashes(got, expected(GetParam()));
    EXPECT_EQ(got.pcm.size(), expected(GetParam()).frames.size());
    EXPECT_EQ(got.stats.free_format_frames, got.pcm.size());
    EXPECT_EQ(got.stats.bytes_skipped, 0u);
    EXPECT_EQ(got.events.back().offset + got.events.back().length, data.size());  // the last frame ends the file
    EXPECT_TRUE(bytewise(data).pcm == got.pcm);
}

INSTANTIATE_TEST_SUITE_P(Iso, FreeFormat, ::testing::Values("l1-fl4", "l1-fl8", "l2-fl13"), param_name);

// Layer I stereo frames at 44.1 kHz written by the test writer: 4 subbands per
// channel with 4-bit samples, random scale factors and samples, padding on
// every third frame; with bitrate_index 4 (128 kbit/s: 136 bytes, 140 padded)
// or 0 (free format, the same bytes otherwise).
std::vector<std::uint8_t> written_layer1(int frames, int bitrate_index) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> out;
    for (int k = 0; k < frames; ++k) {
        header_fields h;
        h.layer = 1;
        h.bitrate_index = bitrate_index;
        h.padding_bit = k % 3 == 2;
        bit_writer w;
        put_header(w, h);
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < 2; ++ch) w.put(sb < 4 ? 3u : 0u, 4);  // allocation
        }
        for (int i = 0; i < 8; ++i) w.put(static_cast<std::uint32_t>(rng() % 63), 6);       // scale factors
        for (int i = 0; i < 12 * 8; ++i) w.put(static_cast<std::uint32_t>(rng() % 15), 4);  // samples
        w.pad_to(h.padding_bit ? 140 : 136);
        out.insert(out.end(), w.bytes().begin(), w.bytes().end());
    }
    return out;
}

TEST(FreeFormat, WrittenStreamEqualsItsStandardRateTwin) {
    const auto standard = written_layer1(20, 4);
    const auto free = written_layer1(20, 0);
    // the last frame, unpadded, is one slot (4 bytes) short of its rounded
    // length (140): the library decodes it with zero bytes after it
    std::vector<std::uint8_t> padded = standard;
    padded.insert(padded.end(), 4, 0);
    const decoded_stream lib = decode_stream(padded);
    ASSERT_EQ(lib.frames.size(), 20u);
    const collected twin = whole(standard);
    EXPECT_TRUE(twin.pcm == lib.frames);
    const collected got = whole(free);
    ASSERT_EQ(got.pcm.size(), 20u);  // the last frame ends the file
    EXPECT_TRUE(got.pcm == lib.frames);
    EXPECT_EQ(got.stats.free_format_frames, 20u);
    EXPECT_EQ(got.events[2].length, 140u);
    EXPECT_TRUE(bytewise(free).pcm == lib.frames);

    // a file of one free-format frame: its length is the rest of the input
    const collected one = whole(std::vector<std::uint8_t>(free.begin(), free.begin() + 136));
    ASSERT_EQ(one.pcm.size(), 1u);
    EXPECT_TRUE(one.pcm[0] == lib.frames[0]);
}

TEST(FreeFormat, ExtraLayer2StreamIsSteppedFrameByFrame) {
    KAVOMAD2_REQUIRE_VECTORS();
    // 49 frames of 864 bytes; the library reads them against the table of a
    // free-format bitrate (0 kbit/s per channel), so some are rejected, but
    // the frames found are where the frames are, the last one included
    const auto data = read_file(vectors_dir() / "extra" / "l2-nonstandard-free_format.bit");
    const collected got = whole(data);
    std::size_t found = 0;
    for (const auto& e : got.events) {
        if (e.status != STATUS_OK) continue;
        EXPECT_EQ(e.offset % 864, 0u);
        EXPECT_EQ(e.length, 864u);
        EXPECT_TRUE(e.free_format);
        ++found;
    }
    EXPECT_GT(found, 30u);
    const auto& last = got.events.back();
    EXPECT_EQ(last.offset, data.size() - 864);
}

TEST(FreeFormat, ExtraLayer1StreamFollowsItsRateChange) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "extra" / "l2-nonstandard-fl1_fl2_ff.bit");
    const collected got = whole(data);
    std::vector<std::uint64_t> offsets;
    for (const auto& e : got.events) {
        if (e.status == STATUS_OK) offsets.push_back(e.offset);
    }
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 576, 1152, 1728, 2148, 2564, 2984}));
    // its CRC words were left from the standard-rate original: every frame
    // mismatches, so they are taken as stale and not checked
    EXPECT_EQ(got.stats.crc_stale, 7u);
    EXPECT_EQ(got.stats.crc_concealed, 0u);
    EXPECT_EQ(got.events.back().status, status_truncated);  // 112 bytes of a 416-byte frame
    EXPECT_TRUE(bytewise(data).pcm == got.pcm);
}

TEST(FreeFormat, HeaderWithoutNextFrameInReachIsSkipped) {
    // a free-format Layer II header followed by 5000 zero bytes and more input
    std::vector<std::uint8_t> data(5000, 0);
    const std::uint8_t header[4] = {0xFF, 0xFD, 0x00, 0x04};
    std::copy(header, header + 4, data.begin());
    const collected got = whole(data);
    EXPECT_EQ(got.pcm.size(), 0u);
    EXPECT_EQ(got.stats.free_format_unbounded, 1u);
    EXPECT_EQ(got.stats.bytes_skipped, data.size());
}

// The free-format length as the decoder finds it: a Layer II free-format
// header at 44.1 kHz stereo with silent audio data (frames decode at any
// length), headers planted at chosen distances, the length of the frames
// before set as a decoder inside a stream has it.  The first step tells the
// length found.
namespace ff {
constexpr std::uint8_t same[4] = {0xFF, 0xFD, 0x00, 0x00};    // Layer II, free, 44.1 kHz, stereo
constexpr std::uint8_t joint[4] = {0xFF, 0xFD, 0x00, 0x40};   // ... joint stereo: continues the stream
constexpr std::uint8_t mono[4] = {0xFF, 0xFD, 0x00, 0xC0};    // ... mono: does not
constexpr std::uint8_t rate48[4] = {0xFF, 0xFD, 0x04, 0x00};  // 48 kHz

struct planted {
    std::size_t at;
    const std::uint8_t* header;
};
struct walk_case {
    const char* name;
    bool padding;
    std::size_t known;  // length of the frames before (0: none), the decoder in sync after them
    bool at_end;        // the input ends after `size` bytes (else 20000 zero bytes follow)
    std::size_t size;
    std::vector<planted> headers;
    std::int32_t status;  // of the first step
    std::size_t length;
};
}  // namespace ff

class FreeFormatWalk : public ::testing::TestWithParam<ff::walk_case> {};

TEST_P(FreeFormatWalk, FindsTheFrameEnd) {
    const ff::walk_case& c = GetParam();
    std::vector<std::uint8_t> in(c.size + (c.at_end ? 0 : 20000), 0);
    std::copy(ff::same, ff::same + 4, in.begin());
    if (c.padding) in[2] |= 0x02;
    for (const ff::planted& p : c.headers) std::copy(p.header, p.header + 4, in.begin() + p.at);
    StreamDecoder dec;
    if (c.known != 0) {
        ASSERT_TRUE(dec.set_free_format_length(c.known, 2, 0));
        dec.set_synced(true);
    }
    std::vector<StreamFrame> steps;
    auto keep = [&](const StreamFrame& f) { steps.push_back(f); };
    dec.feed(in, keep);
    dec.finish(keep);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].status, c.status);
    EXPECT_EQ(steps[0].length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeFormatWalk,
    ::testing::Values(
        // measured: the nearest matching header confirmed by the one after it
        ff::walk_case{"measured_400", false, 0, false, 1200, {{400, ff::same}, {800, ff::same}}, STATUS_OK, 400},
        ff::walk_case{"measured_past_a_mono_header",
                      false,
                      0,
                      false,
                      1200,
                      {{100, ff::mono}, {400, ff::joint}, {800, ff::same}},
                      STATUS_OK,
                      400},
        ff::walk_case{"unconfirmed_when_the_third_header_is_missing",
                      false,
                      0,
                      false,
                      1200,
                      {{400, ff::same}},
                      status_free_format_unbounded,
                      1},
        // known: where the frames before ended, ahead of a nearer header
        ff::walk_case{
            "known_before_nearer", false, 500, false, 1500, {{300, ff::same}, {500, ff::same}}, STATUS_OK, 500},
        ff::walk_case{"known_with_padding", true, 500, false, 1500, {{501, ff::same}}, STATUS_OK, 501},
        ff::walk_case{"known_but_other_format_there",
                      false,
                      500,
                      false,
                      1500,
                      {{500, ff::rate48}, {700, ff::same}, {1400, ff::same}},
                      STATUS_OK,
                      700},
        // the end of the input
        ff::walk_case{"end_rest_of_input", false, 0, true, 403, {}, STATUS_OK, 403},
        ff::walk_case{"end_known_length", false, 500, true, 700, {}, STATUS_OK, 500},
        ff::walk_case{"end_padding_slot_missing", true, 500, true, 500, {}, STATUS_OK, 500},
        ff::walk_case{"end_short_of_known_length", false, 500, true, 450, {}, status_truncated, 450},
        ff::walk_case{"end_rest_longer_than_a_frame", false, 0, true, 4700, {}, status_free_format_unbounded, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The length set from outside is checked: what the decoder cannot hold is
// refused (it once wrapped an end offset and read before the buffer), and a
// free-format stream fed in 1,000-byte chunks then decodes as without it.
TEST(FreeFormatWalk, HostileSetterValuesAreRefused) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = as_free_format(read_file(vectors_dir() / "iso" / "l2-fl13.bit"));
    const collected clean = run(data, [] { return std::size_t{1000}; });
    ASSERT_GT(clean.pcm.size(), 40u);
    struct setting {
        std::size_t length;
        std::int32_t layer, rate, id;
        bool taken;
    };
    const setting cases[] = {{SIZE_MAX - 3, 2, 0, 1, false},
                             {SIZE_MAX, 2, 0, 1, false},
                             {KAVOMAD2X_MAX_FREE_FORMAT_BYTES + 1, 2, 0, 1, false},
                             {5, 2, 0, 1, false},
                             {144, 3, 0, 1, false},
                             {144, 2, 3, 1, false},
                             {144, 2, 0, 7, false},
                             {KAVOMAD2X_MAX_FREE_FORMAT_BYTES, 2, 0, 1, true},
                             {0, 0, 0, 9, true}};
    for (const setting& c : cases) {
        StreamDecoder dec(StreamOptions{Concealment::repeat, Arithmetic::contract});
        EXPECT_EQ(dec.set_free_format_length(c.length, c.layer, c.rate, c.id), c.taken) << c.length;
        collected got;
        auto on_frame = [&](const StreamFrame& f) {
            if (f.status == STATUS_OK) got.pcm.emplace_back(f.pcm.begin(), f.pcm.end());
        };
        for (std::size_t at = 0; at < data.size(); at += 1000) {
            dec.feed(std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(1000, data.size() - at)),
                     on_frame);
        }
        dec.finish(on_frame);
        if (!c.taken) {
            EXPECT_TRUE(got.pcm == clean.pcm) << c.length;
        }
    }
}

// --- concealment of CRC mismatches ---

class Concealing : public ::testing::Test {
protected:
    void SetUp() override {
        if (vectors_dir().empty()) GTEST_SKIP() << "conformance vectors not found";
        data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");  // CRC-protected, 576-byte frames
        clean = whole(data);
        ASSERT_EQ(clean.pcm.size(), 49u);
    }
    // flips a bit of the CRC word of frame k (from 0)
    std::vector<std::uint8_t> damaged(std::size_t k) const {
        auto d = data;
        d[576 * k + 5] ^= 0x01;
        return d;
    }
    std::vector<std::uint8_t> data;
    collected clean;
};

struct concealment_case {
    const char* name;
    std::size_t damaged;  // frame whose CRC word is wrong
    Concealment mode;
    bool repeats;  // the previous frame's PCM, else silence
};

class ConcealingCases : public Concealing, public ::testing::WithParamInterface<concealment_case> {};

TEST_P(ConcealingCases, ReplacesTheFrameAndKeepsTheHistory) {
    const concealment_case& c = GetParam();
    const std::size_t k = c.damaged;
    const collected got = whole(damaged(k), c.mode);
    ASSERT_EQ(got.pcm.size(), 49u);
    EXPECT_EQ(got.stats.crc_concealed, 1u);
    EXPECT_TRUE(got.events[k].concealed);
    for (std::size_t i = 0; i < k; ++i) EXPECT_TRUE(got.pcm[i] == clean.pcm[i]) << i;
    ASSERT_EQ(got.pcm[k].size(), clean.pcm[k].size());
    if (c.repeats) {
        EXPECT_TRUE(got.pcm[k] == clean.pcm[k - 1]);
    } else {
        EXPECT_TRUE(std::all_of(got.pcm[k].begin(), got.pcm[k].end(), [](std::int16_t v) { return v == 0; }));
    }
    // the skipped frame leaves the history as it was: what follows decodes as
    // from the stream without it
    auto without = data;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(576 * k),
                  without.begin() + static_cast<std::ptrdiff_t>(576 * (k + 1)));
    const collected rest = whole(without);
    ASSERT_EQ(rest.pcm.size(), 48u);
    for (std::size_t i = k + 1; i < 49; ++i) ASSERT_TRUE(got.pcm[i] == rest.pcm[i - 1]) << i;
    if (k > 0 && k + 1 < 49) {
        EXPECT_FALSE(got.pcm[k + 1] == clean.pcm[k + 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcealingCases,
                         ::testing::Values(concealment_case{"repeat_by_default", 10, Concealment::repeat, true},
                                           concealment_case{"silence_when_asked", 10, Concealment::silence, false},
                                           concealment_case{"first_frame_has_nothing_to_repeat", 0, Concealment::repeat,
                                                            false},
                                           concealment_case{"first_frame_silence", 0, Concealment::silence, false},
                                           concealment_case{"last_frame", 48, Concealment::repeat, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- host policy: junk, faults, resync ---

TEST(HostPolicy, SkipsJunkAndRejectedHeadersAndCountsThem) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto frames = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    std::vector<std::uint8_t> data = {0x00, 0x12, 0x34};  // 3 junk bytes
    data.insert(data.end(), {0xFF, 0xFB, 0x90, 0x00});    // a Layer III header
    data.insert(data.end(), {0xFF, 0xFD, 0xF0, 0xC0});    // bitrate index 15, mono
    data.insert(data.end(), frames.begin(), frames.begin() + 576 * 3);
    data.insert(data.end(), 10, 0x55);  // junk between frames
    data.insert(data.end(), frames.begin() + 576 * 3, frames.begin() + 576 * 5);
    const collected got = whole(data);
    const collected clean = whole(std::vector<std::uint8_t>(frames.begin(), frames.begin() + 576 * 5));
    EXPECT_TRUE(got.pcm == clean.pcm);
    EXPECT_EQ(got.stats.header_faults, 2u);
    EXPECT_EQ(got.stats.fault_layer, 1u);
    EXPECT_EQ(got.stats.fault_bitrate, 1u);
    EXPECT_EQ(got.stats.fault_mode_bitrate, 0u);  // a forbidden pair is tolerated, not a fault
    EXPECT_EQ(got.stats.bytes_skipped, 3u + 8u + 10u);
    EXPECT_EQ(got.events.front().offset, 3u);  // the Layer III header
    EXPECT_EQ(got.events[2].offset, 11u);      // the first good frame
    EXPECT_TRUE(bytewise(data).pcm == got.pcm);
}

// A confirmed frame that fails its side information (allocation 15 in Layer
// I) is concealed for its whole duration: silence as the first frame, the
// previous frame's PCM later; the timeline stays the stream's.
TEST(HostPolicy, SideInformationErrorIsConcealedForTheFrame) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(vectors_dir() / "iso" / "l1-fl4.bit");  // Layer I mono, no CRC, 48-byte frames
    const collected clean = whole(data);
    data[4] |= 0xF0;            // allocation 15 in subband 0 of the first frame
    data[48 * 10 + 4] |= 0xF0;  // ... and of the eleventh
    const collected got = whole(data);
    EXPECT_EQ(got.stats.bad_alloc, 2u);
    EXPECT_EQ(got.stats.concealed(), 2u);
    EXPECT_EQ(got.events.front().status, STATUS_OK);
    EXPECT_TRUE(got.events.front().concealed);
    EXPECT_EQ(got.events.front().failure, KAVOMAD2X_BAD_ALLOCATION);
    EXPECT_EQ(got.events.front().length, 48u);
    ASSERT_EQ(got.pcm.size(), clean.pcm.size());
    EXPECT_EQ(got.pcm[0], std::vector<std::int16_t>(384, 0));
    EXPECT_EQ(got.pcm[10], got.pcm[9]);
    EXPECT_EQ(got.pcm.back(), clean.pcm.back());
}

// Never a false frame: junk holding planted headers (valid ones of the
// stream's own format, each followed by junk) before and between real frames
// gives no frame of its own; the real frames all decode, with the PCM of the
// clean stream wherever the history allows (from the second frame after the
// junk on).
TEST(HostPolicy, PlantedHeadersInJunkAreNeverPlayed) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto frames = read_file(vectors_dir() / "iso" / "l2-fl12.bit");  // 576-byte frames
    std::mt19937 rng(5);
    auto junk = [&](std::size_t n) {
        std::vector<std::uint8_t> j(n);
        for (auto& b : j) b = static_cast<std::uint8_t>(rng());
        // (not right where a frame ends: a header there follows a frame in sync
        // and is taken, as a damaged frame after its predecessor would be)
        for (std::size_t at = 50; at + 4 <= n; at += 97) std::copy(frames.begin(), frames.begin() + 4, j.begin() + at);
        return j;
    };
    std::vector<std::uint8_t> data = junk(2000);
    data.insert(data.end(), frames.begin(), frames.begin() + 576 * 4);
    const auto middle = junk(3000);
    data.insert(data.end(), middle.begin(), middle.end());
    data.insert(data.end(), frames.begin() + 576 * 4, frames.begin() + 576 * 10);
    const collected got = whole(data);
    const collected clean = whole(std::vector<std::uint8_t>(frames.begin(), frames.begin() + 576 * 10));
    ASSERT_EQ(got.pcm.size(), 10u);
    EXPECT_GT(got.stats.unconfirmed, 40u);
    for (std::size_t i : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 9u}) EXPECT_EQ(got.pcm[i], clean.pcm[i]) << "frame " << i;
    for (const StreamFrame& e : got.events) {
        if (e.status != STATUS_OK) continue;
        const bool real = (e.offset >= 2000 && e.offset < 2000 + 576 * 4) || e.offset >= 2000 + 576 * 4 + 3000;
        EXPECT_TRUE(real) << "a frame at " << e.offset;
    }
    EXPECT_TRUE(bytewise(data).pcm == got.pcm);
}

TEST(HostPolicy, TerminatesOnRandomAndHostileInput) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> data(20000);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        const collected got = run(data, [&] { return std::size_t{1} + rng() % 700; });
        std::uint64_t covered = got.stats.bytes_skipped;
        for (const auto& e : got.events) {
            if (e.status == STATUS_OK) covered += e.length;
        }
        EXPECT_EQ(covered, data.size()) << "round " << round;
    }
}

TEST(StreamDecoder, FinishThenNewStreamAndMove) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l1-fl3.bit");
    StreamDecoder a;
    std::size_t frames = 0;
    auto count = [&](const StreamFrame& f) { frames += f.status == STATUS_OK; };
    a.feed(std::span<const std::uint8_t>(data).first(1000), count);
    StreamDecoder b = std::move(a);  // moves keep the place
    b.feed(std::span<const std::uint8_t>(data).subspan(1000), count);
    b.finish(count);
    EXPECT_EQ(frames, 49u);
    b.feed(data, count);
    b.finish(count);
    EXPECT_EQ(frames, 98u);
    EXPECT_EQ(b.stats().frames_layer1, 98u);
}

TEST(StreamDecoder, ACallbackThatThrowsDoesNotLoseThePlace) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    StreamDecoder dec;
    std::vector<std::uint64_t> offsets;
    bool thrown = false;
    auto on_frame = [&](const StreamFrame& f) {
        offsets.push_back(f.offset);
        if (offsets.size() == 5 && !thrown) {
            thrown = true;
            throw std::runtime_error("listener failed");
        }
    };
    // one byte at a time, so that each chunk is taken in whole before any callback
    int caught = 0;
    for (std::uint8_t b : data) {
        try {
            dec.feed({&b, 1}, on_frame);
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    dec.finish(on_frame);
    EXPECT_EQ(caught, 1);
    ASSERT_EQ(offsets.size(), 49u);
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 576 * i);
}

// A large chunk whose callback throws midway: bytes_fed() tells what was
// taken in, and feeding the rest from there gives every later frame at the
// offset of an undisturbed decode.
TEST(StreamDecoder, AThrowDuringALargeChunkLeavesLaterOffsetsRight) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    StreamDecoder dec;
    std::vector<std::uint64_t> offsets;
    bool thrown = false;
    auto on_frame = [&](const StreamFrame& f) {
        offsets.push_back(f.offset);
        if (offsets.size() == 5 && !thrown) {
            thrown = true;
            throw std::runtime_error("listener failed");
        }
    };
    std::span<const std::uint8_t> rest(data);
    int caught = 0;
    while (!rest.empty()) {
        const std::uint64_t before = dec.bytes_fed();
        try {
            dec.feed(rest, on_frame);
            rest = {};
        } catch (const std::runtime_error&) {
            ++caught;
            ASSERT_LT(dec.bytes_fed(), data.size());  // the chunk was not taken in whole
            rest = rest.subspan(static_cast<std::size_t>(dec.bytes_fed() - before));
        }
    }
    dec.finish(on_frame);
    EXPECT_EQ(caught, 1);
    ASSERT_EQ(offsets.size(), 49u);
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 576 * i);
}

// A moved-from StreamDecoder answers with status_no_decoder (and takes
// nothing); one moved away inside its own callback stops there, and the
// object it was moved to goes on from that frame.
TEST(StreamDecoder, MovedFromAndMovedInsideItsCallback) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l1-fl3.bit");
    StreamDecoder a;
    StreamDecoder b = std::move(a);
    std::vector<std::int32_t> statuses;
    auto record = [&](const StreamFrame& f) { statuses.push_back(f.status); };
    a.feed(data, record);  // NOLINT(bugprone-use-after-move): the case under test
    a.finish(record);
    EXPECT_EQ(statuses, (std::vector<std::int32_t>{status_no_decoder, status_no_decoder}));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(a.bytes_fed(), 0u);

    std::optional<StreamDecoder> moved;
    std::vector<std::uint64_t> offsets;
    auto move_at_third = [&](const StreamFrame& f) {
        offsets.push_back(f.offset);
        if (offsets.size() == 3) moved.emplace(std::move(b));
    };
    b.feed(data, move_at_third);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(offsets.size(), 3u);
    std::span<const std::uint8_t> rest =
        std::span<const std::uint8_t>(data).subspan(static_cast<std::size_t>(moved->bytes_fed()));
    auto count = [&](const StreamFrame& f) { offsets.push_back(f.offset); };
    moved->feed(rest, count);
    moved->finish(count);
    ASSERT_EQ(offsets.size(), 49u);
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 384 * i);
}

// --- Decoder: one library call ---

TEST(Decoder, WrapsOneCallAndSurvivesAMove) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl13.bit");
    const decoded_stream lib = decode_stream(data);
    std::vector<std::int16_t> pcm(max_frame_samples);
    Decoder first;
    std::span<const std::uint8_t> in(data);
    DecodeResult r = first.decode_frame(in, pcm);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.samples, 1152u);
    EXPECT_EQ(r.consumed, 144u);
    EXPECT_EQ(r.frame_length, 144);
    EXPECT_EQ(r.header.mode, 3);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 1152, lib.frames[0].begin()));
    Decoder moved = std::move(first);
    EXPECT_EQ(first.decode_frame(in, pcm).status, status_no_decoder);  // NOLINT(bugprone-use-after-move)
    in = in.subspan(r.consumed);
    r = moved.decode_frame(in, pcm);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 1152, lib.frames[1].begin()));
}

TEST(Decoder, ReportsWhereToContinue) {
    Decoder d;
    std::vector<std::int16_t> pcm(max_frame_samples);
    const std::vector<std::uint8_t> junk(100, 0x11);
    DecodeResult r = d.decode_frame(junk, pcm);
    EXPECT_EQ(r.status, STATUS_NO_SYNC);
    EXPECT_EQ(r.consumed, 100u);

    const std::vector<std::uint8_t> partial = {0x00, 0x00, 0xFF, 0xFD, 0x90, 0x64, 0x00};
    r = d.decode_frame(partial, pcm);
    EXPECT_EQ(r.status, STATUS_NEED_DATA);
    EXPECT_EQ(r.consumed, 2u);

    const std::vector<std::uint8_t> layer3 = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
    r = d.decode_frame(layer3, pcm);
    EXPECT_EQ(r.status, HDR_ERR_LAYER);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.header.layer, 3);

    std::vector<std::int16_t> small(100);
    EXPECT_EQ(d.decode_frame(partial, small).status, status_output_too_small);
    EXPECT_EQ(d.decode_frame({}, pcm).status, STATUS_NO_SYNC);
}

// The header helpers are constexpr: checked where they are compiled.
constexpr std::uint8_t kHeaderBytes[4] = {0xFF, 0xFD, 0x90, 0x64};
constexpr frame_header kHeader = parse_header(kHeaderBytes);
static_assert(kHeader.layer == 2 && kHeader.bitrate_index == 9 && kHeader.mode == 1 && kHeader.mode_extension == 2 &&
              kHeader.original == 1 && kHeader.crc_present == 0);
static_assert(bitrate_kbps(kHeader) == 160 && sample_rate_hz(kHeader) == 44100 && channel_count(kHeader) == 2 &&
              frame_samples_per_channel(kHeader) == 1152);

TEST(Helpers, StatusNames) {
    char buf[64];
    EXPECT_STREQ(status_name(HDR_ERR_ID | HDR_ERR_LAYER, buf, sizeof buf), "HDR_ERR_ID|HDR_ERR_LAYER");
    EXPECT_STREQ(status_name(STATUS_OK, buf, sizeof buf), "OK");
    EXPECT_STREQ(status_name(status_truncated, buf, sizeof buf), "TRUNCATED");
    EXPECT_STREQ(status_name(HDR_ERR_ID | HDR_ERR_LAYER, buf, 8), "HDR_ERR");
}

}  // namespace
}  // namespace kavomad2::test
