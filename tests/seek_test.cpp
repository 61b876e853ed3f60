// The seeking decoder: after seek(sample) the PCM equals a decode from the
// start at that position, for every ISO stream and for streams that change
// sampling rate and channel count, at frame boundaries, inside frames, at the
// first and last frames and at random positions; the computed path and the
// frame index agree with the decode.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "kavomad2.hpp"
#include "kavomad2/seek.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

// A decode from the start: the PCM of every frame and where each begins.
struct reference {
    std::vector<std::int16_t> pcm;     // all frames, interleaved as handed out
    std::vector<std::uint64_t> first;  // first sample (per channel) of frame i
    std::vector<std::size_t> at;       // index into pcm of frame i
    std::vector<int> channels;
    std::uint64_t samples = 0;
};

reference decode_all(const std::vector<std::uint8_t>& data) {
    reference r;
    StreamDecoder dec;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        r.first.push_back(r.samples);
        r.at.push_back(r.pcm.size());
        r.channels.push_back(f.channels);
        r.pcm.insert(r.pcm.end(), f.pcm.begin(), f.pcm.end());
        r.samples += f.pcm.size() / static_cast<std::size_t>(f.channels);
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return r;
}

// The reference PCM from sample s for up to `frames` frames.
std::vector<std::int16_t> expected_from(const reference& r, std::uint64_t s, std::size_t frames) {
    const auto it = std::upper_bound(r.first.begin(), r.first.end(), s);
    const std::size_t k = static_cast<std::size_t>(it - r.first.begin()) - 1;
    const std::size_t begin =
        r.at[k] + static_cast<std::size_t>(s - r.first[k]) * static_cast<std::size_t>(r.channels[k]);
    const std::size_t last = std::min(k + frames, r.first.size());
    const std::size_t end = last == r.first.size() ? r.pcm.size() : r.at[last];
    return {r.pcm.begin() + static_cast<std::ptrdiff_t>(begin), r.pcm.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Seeks to s and collects the PCM of up to `frames` frames.
std::vector<std::int16_t> seek_and_decode(SeekableDecoder& dec, std::uint64_t s, std::size_t frames) {
    std::vector<std::int16_t> got;
    if (!dec.seek(s)) return got;
    std::size_t n = 0;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status != STATUS_OK || n >= frames) return;
        ++n;
        got.insert(got.end(), f.pcm.begin(), f.pcm.end());
    };
    while (n < frames && dec.step(on_frame)) {
    }
    return got;
}

std::vector<std::uint8_t> iso(const std::string& name) { return read_file(vectors_dir() / "iso" / (name + ".bit")); }

struct stream_case {
    const char* name;
    std::vector<const char*> parts;  // ISO streams concatenated
    bool computed;                   // seeks inside are found without the index
    bool free_format = false;        // every header rewritten to bitrate index 0
};

// The same frames as free format: the bitrate index of every frame set to 0
// (streams without CRC, which would cover it).
std::vector<std::uint8_t> as_free_format(std::vector<std::uint8_t> data) {
    StreamDecoder dec;
    std::vector<std::uint64_t> offsets;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status == STATUS_OK) offsets.push_back(f.offset);
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    for (const std::uint64_t o : offsets) data[static_cast<std::size_t>(o) + 2] &= 0x0F;
    return data;
}

const std::vector<stream_case> kStreams = {
    {"l1-fl1", {"l1-fl1"}, true},
    {"l1-fl2", {"l1-fl2"}, false},
    {"l1-fl3", {"l1-fl3"}, true},
    {"l1-fl4", {"l1-fl4"}, true},
    {"l1-fl5", {"l1-fl5"}, true},
    {"l1-fl6", {"l1-fl6"}, false},
    {"l1-fl7", {"l1-fl7"}, false},
    {"l1-fl8", {"l1-fl8"}, false},
    {"l2-fl10", {"l2-fl10"}, true},
    {"l2-fl11", {"l2-fl11"}, false},
    {"l2-fl12", {"l2-fl12"}, true},
    {"l2-fl13", {"l2-fl13"}, true},
    {"l2-fl14", {"l2-fl14"}, true},
    {"l2-fl15", {"l2-fl15"}, true},
    {"l2-fl16", {"l2-fl16"}, true},
    // sampling rate and channel changes: 32 kHz mono, 48 kHz stereo, 32 kHz mono
    {"l2 mono-stereo-mono", {"l2-fl13", "l2-fl12", "l2-fl13"}, false},
    // the second channel's history from before a mono stretch
    {"l2 stereo-mono-stereo", {"l2-fl12", "l2-fl13", "l2-fl16"}, false},
    // free format: lengths from the next sync word, through the index
    {"l2-fl13 free format", {"l2-fl13"}, false, true},
    {"l1-fl8 free format with padding", {"l1-fl8"}, false, true},
    // Layer I: 32 kHz mono into 48 kHz stereo, then 44.1 kHz with padding
    {"l1 mono-stereo-padded", {"l1-fl4", "l1-fl3", "l1-fl6"}, false},
};

class Seek : public ::testing::TestWithParam<stream_case> {};

TEST_P(Seek, EveryPositionClassGivesTheFullDecode) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::uint8_t> data;
    for (const char* p : GetParam().parts) {
        const std::vector<std::uint8_t> part = iso(p);
        data.insert(data.end(), part.begin(), part.end());
    }
    if (GetParam().free_format) {
        data = as_free_format(data);
        StreamDecoder check;
        check.feed(data, [](const StreamFrame&) {});
        check.finish([](const StreamFrame&) {});
        ASSERT_EQ(check.stats().free_format_frames, check.stats().frames());
        ASSERT_EQ(check.stats().crc_concealed, 0u);
    }
    const reference ref = decode_all(data);
    ASSERT_GT(ref.first.size(), 4u);
    MemorySource src(data);
    SeekableDecoder dec(src);
    EXPECT_EQ(dec.length(), ref.samples);
    EXPECT_EQ(dec.frames(), ref.first.size());

    std::vector<std::uint64_t> positions;
    const std::size_t frames = ref.first.size();
    for (std::size_t k :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, frames / 2, frames - 2, frames - 1}) {
        positions.push_back(ref.first[k]);       // frame boundary
        positions.push_back(ref.first[k] + 1);   // just inside
        positions.push_back(ref.first[k] + 97);  // mid-frame
    }
    for (std::size_t k = 1; k < frames; ++k) {  // every format change and the frame after it
        if (ref.channels[k] != ref.channels[k - 1]) {
            positions.push_back(ref.first[k]);
            positions.push_back(ref.first[k] - 5);
            if (k + 1 < frames) positions.push_back(ref.first[k + 1] + 31);
        }
    }
    positions.push_back(ref.samples - 1);  // the last sample
    std::mt19937_64 rng(frames);
    for (int i = 0; i < 25; ++i) positions.push_back(rng() % ref.samples);

    bool all_computed = true;
    for (const std::uint64_t s : positions) {
        SCOPED_TRACE("sample " + std::to_string(s));
        const std::vector<std::int16_t> got = seek_and_decode(dec, s, 3);
        ASSERT_EQ(got, expected_from(ref, s, 3));
        // positions well inside the stream: computed where the stream allows
        const bool inner = s >= ref.first[3] && s < ref.first[frames - 3];
        if (inner) all_computed = all_computed && dec.computed_last_seek();
    }
    EXPECT_EQ(all_computed, GetParam().computed);

    // a whole decode after a seek to the start, and beyond the end
    EXPECT_EQ(seek_and_decode(dec, 0, frames + 1), ref.pcm);
    EXPECT_FALSE(dec.seek(ref.samples));
    EXPECT_FALSE(dec.step([](const StreamFrame&) { FAIL() << "a frame beyond the end"; }));
}

INSTANTIATE_TEST_SUITE_P(Streams, Seek, ::testing::ValuesIn(kStreams), [](const auto& param_info) {
    std::string n = param_info.param.name;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
});

// Junk before, between and after frames, read through the index: the
// positions are those of the decode, which skips the junk.
TEST(SeekIndex, JunkAndDamageBetweenFrames) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<std::uint8_t> a = iso("l2-fl12"), b = iso("l2-fl11");
    std::vector<std::uint8_t> data(777, 0x00);
    data.insert(data.end(), a.begin(), a.begin() + 576 * 10);
    data.insert(data.end(), 300, 0x55);
    data.push_back(0xFF);
    data.push_back(0xF5);  // a sync word with a bad header
    data.insert(data.end(), b.begin(), b.end());
    data.insert(data.end(), 50, 0xAA);
    const reference ref = decode_all(data);
    MemorySource src(data);
    SeekableDecoder dec(src);
    ASSERT_EQ(dec.length(), ref.samples);
    for (std::size_t k = 0; k < ref.first.size(); k += 3) {
        for (const std::uint64_t s : {ref.first[k], ref.first[k] + 600}) {
            if (s >= ref.samples) continue;
            SCOPED_TRACE("sample " + std::to_string(s));
            ASSERT_EQ(seek_and_decode(dec, s, 2), expected_from(ref, s, 2));
        }
    }
}

// Found by fuzzing: two free-format Layer II frames, junk, a free-format
// Layer I frame.  The second frame's length is known only from the first (no
// Layer II header follows it), so a restart there needs the length the index
// kept for it.
TEST(SeekIndex, FreeFormatLengthCarriedToTheRestart) {
    const std::string hex =
        "fd18c0d368920003cfa5cea78b2ceb1d6c0500551376c625bc000000000000000000fb00fffd010000000000000000000000"
        "00000000000000000000000000ad009900122cbc00fffd0100000000000000000000000000000000000000ffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0000000000ad009900122cbc0000000000"
        "0064000000000000000046a500823d0000000000000000";
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    ASSERT_EQ(data.size(), 223u);
    const reference ref = decode_all(data);
    ASSERT_FALSE(ref.first.empty());  // (3 frames by the contract's rules; the confirmation keeps 1)
    MemorySource src(data);
    SeekableDecoder dec(src);
    ASSERT_EQ(dec.length(), ref.samples);
    for (std::uint64_t s = 0; s < ref.samples; s += 97) {
        SCOPED_TRACE("sample " + std::to_string(s));
        ASSERT_EQ(seek_and_decode(dec, s, 3), expected_from(ref, s, 3));
    }
}

// A stretch of twice the frame length inside a 48 kHz stream (192 kbit/s,
// then 384 kbit/s, then 192 kbit/s again): the probes of the computed path
// see it, and Positioning::index finds every position by the real frames.
TEST(SeekIndex, IndexPositioningThroughABitrateStretch) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<std::uint8_t> a = iso("l2-fl12"), b = iso("l2-fl15");
    std::vector<std::uint8_t> data(a.begin(), a.begin() + 576 * 20);
    data.insert(data.end(), b.begin(), b.begin() + 1152 * 10);
    data.insert(data.end(), a.begin() + 576 * 20, a.end());
    const reference ref = decode_all(data);
    MemorySource src(data);
    // the default positioning sees the stretch through its probes
    SeekableDecoder dec(src);
    SeekableDecoder indexed(src, 0, data.size(), Concealment::repeat, Positioning::index);
    for (std::size_t k = 0; k < ref.first.size(); k += 5) {
        const std::uint64_t s = ref.first[k] + 300;
        SCOPED_TRACE("sample " + std::to_string(s));
        ASSERT_EQ(seek_and_decode(dec, s, 2), expected_from(ref, s, 2));
        ASSERT_EQ(seek_and_decode(indexed, s, 2), expected_from(ref, s, 2));
        EXPECT_FALSE(indexed.computed_last_seek());
    }
}

// A file read through FileSource, and a host's source whose reads fail
// midway: the decode stops there and says so, with the frames before it
// exact.
TEST(SeekSources, FileAndAFailingHostSource) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<std::uint8_t> data = iso("l2-fl11");
    const reference ref = decode_all(data);
    FileSource file;
    ASSERT_TRUE(file.open((vectors_dir() / "iso" / "l2-fl11.bit").string().c_str()));
    EXPECT_EQ(file.size(), data.size());
    SeekableDecoder from_file(file);
    const std::uint64_t s = ref.first[30] + 500;
    EXPECT_EQ(seek_and_decode(from_file, s, 100), expected_from(ref, s, 100));
    EXPECT_FALSE(from_file.read_failed());
    FileSource missing;
    EXPECT_FALSE(missing.open("/nonexistent/kavomad2.mp2"));

    // reads that reach byte `limit` fail
    class failing final : public ByteSource {
    public:
        failing(std::span<const std::uint8_t> b, std::uint64_t limit) : inner_(b), limit_(limit) {}
        std::uint64_t size() const noexcept override { return inner_.size(); }
        std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
            if (offset >= limit_) {
                error_ = EIO;
                return 0;
            }
            return inner_.read_at(
                offset, out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), limit_ - offset))));
        }

    private:
        MemorySource inner_;
        std::uint64_t limit_;
    };
    failing src(data, data.size() / 2);
    SeekableDecoder dec(src);
    std::vector<std::int16_t> got;
    while (dec.step([&](const StreamFrame& f) { got.insert(got.end(), f.pcm.begin(), f.pcm.end()); })) {
    }
    EXPECT_TRUE(dec.read_failed());
    ASSERT_LT(got.size(), ref.pcm.size());
    EXPECT_GT(got.size(), ref.pcm.size() / 3);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.pcm.begin()));
}

// A range inside a source (the audio of a container): offsets count from the
// range's start, and nothing outside it is decoded.
TEST(SeekIndex, RangeOfASource) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<std::uint8_t> a = iso("l1-fl3");
    std::vector<std::uint8_t> data(100, 0xFF);  // would resync into the frames
    data.insert(data.end(), a.begin(), a.end());
    data.insert(data.end(), a.begin(), a.begin() + 384 * 3);  // beyond the range
    MemorySource src(data);
    SeekableDecoder dec(src, 100, 100 + a.size());
    const reference ref = decode_all(a);
    EXPECT_EQ(dec.length(), ref.samples);
    std::vector<std::uint64_t> offsets;
    std::vector<std::int16_t> pcm;
    while (dec.step([&](const StreamFrame& f) {
        offsets.push_back(f.offset);
        pcm.insert(pcm.end(), f.pcm.begin(), f.pcm.end());
    })) {
    }
    EXPECT_EQ(pcm, ref.pcm);
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[1], 384u);
}

}  // namespace
}  // namespace kavomad2::test
