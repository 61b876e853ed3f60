// Range decoding: parts of a stream decoded by separate decoders, each from
// its own seek, put end to end give the PCM and the counters of one decode
// from the start: at frame boundaries and inside frames, in small buffers
// (calls that go on), across format changes (a range stops before them), and
// on damaged streams where the frames before a part's first sample failed.
#include <gtest/gtest.h>

#include <thread>

#include "kavomad2.hpp"
#include "kavomad2/seek.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

std::vector<std::uint8_t> iso(const std::string& name) { return read_file(vectors_dir() / "iso" / (name + ".bit")); }

// One decode from the start.
struct whole_decode {
    std::vector<std::int16_t> pcm;
    std::vector<std::uint64_t> first;  // first sample of each frame
    std::vector<std::uint64_t> offset;
    StreamStats stats;
};

whole_decode decode_all(const std::vector<std::uint8_t>& data, const StreamOptions& options) {
    whole_decode w;
    StreamDecoder dec(options);
    std::uint64_t samples = 0;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        w.first.push_back(samples);
        w.offset.push_back(f.offset);
        w.pcm.insert(w.pcm.end(), f.pcm.begin(), f.pcm.end());
        samples += f.pcm.size() / static_cast<std::size_t>(f.channels);
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    w.stats = dec.stats();
    return w;
}

void add(StreamStats& to, const StreamStats& s) {
    auto* a = reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(&to) + 8);
    const auto* b = reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const unsigned char*>(&s) + 8);
    for (std::size_t i = 0; i < (sizeof(kavomad2x_stream_stats) - 8) / 8; ++i) a[i] += b[i];
}

bool same_counts(const StreamStats& a, const StreamStats& b) {
    return std::memcmp(reinterpret_cast<const unsigned char*>(&a) + 8, reinterpret_cast<const unsigned char*>(&b) + 8,
                       sizeof(kavomad2x_stream_stats) - 8) == 0;
}

// The parts [cuts[i], cuts[i + 1]) (the last to the end), each on a decoder
// of its own, on threads of their own, in buffers of `capacity` values.
struct parts_decode {
    std::vector<std::int16_t> pcm;
    StreamStats stats;
    int restarts = 0;
};

parts_decode decode_parts(const std::vector<std::uint8_t>& data, const StreamOptions& options,
                          const std::vector<std::uint64_t>& cuts, std::size_t capacity) {
    std::vector<std::vector<std::int16_t>> pcm(cuts.size());
    std::vector<StreamStats> stats(cuts.size());
    std::vector<int> restarts(cuts.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        threads.emplace_back([&, i] {
            MemorySource src(data);
            SeekableDecoder dec(src, options);
            const std::uint64_t last = i + 1 < cuts.size() ? cuts[i + 1] : ~std::uint64_t{0};
            std::vector<std::int16_t> buf(capacity);
            for (std::uint64_t at = cuts[i];;) {
                const DecodedRange r = dec.decode_range(at, last, buf);
                pcm[i].insert(
                    pcm[i].end(), buf.begin(),
                    buf.begin() + static_cast<std::ptrdiff_t>(r.samples * static_cast<std::uint64_t>(r.channels)));
                add(stats[i], r.stats);
                restarts[i] += r.restarts;
                at = r.next;
                if (r.stop == RangeStop::done || r.stop == RangeStop::end) break;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    parts_decode p;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        p.pcm.insert(p.pcm.end(), pcm[i].begin(), pcm[i].end());
        add(p.stats, stats[i]);
        p.restarts += restarts[i];
    }
    return p;
}

std::vector<std::uint8_t> joined(std::initializer_list<const char*> names) {
    std::vector<std::uint8_t> data;
    for (const char* n : names) {
        const std::vector<std::uint8_t> part = iso(n);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

// A CRC mismatch in frame k (a bit of the allocation, which the check word covers).
void break_crc(std::vector<std::uint8_t>& data, const whole_decode& w, std::size_t k) {
    data[static_cast<std::size_t>(w.offset[k]) + 6] ^= 0x80;
}

TEST(Range, PartsGiveTheWholeDecode) {
    KAVOMAD2_REQUIRE_VECTORS();
    struct stream_case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    const std::vector<stream_case> streams = {
        {"l2-fl12 (computed)", iso("l2-fl12")},
        {"l2-fl11 (index)", iso("l2-fl11")},
        {"l1-fl3", iso("l1-fl3")},
        {"l1-fl4 mono", iso("l1-fl4")},
        {"l2 mono-stereo-mono", joined({"l2-fl13", "l2-fl12", "l2-fl13"})},
        {"l1 mono-stereo-padded", joined({"l1-fl4", "l1-fl3", "l1-fl6"})},
    };
    for (const stream_case& c : streams) {
        SCOPED_TRACE(c.what);
        for (const Arithmetic a : {Arithmetic::precise, Arithmetic::contract}) {
            StreamOptions o;
            o.arithmetic = a;
            const whole_decode w = decode_all(c.data, o);
            const std::size_t frames = w.first.size();
            ASSERT_GT(frames, 8u);
            // frame boundaries: counters add up too
            for (const std::size_t parts : {std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
                std::vector<std::uint64_t> cuts;
                for (std::size_t p = 0; p < parts; ++p) cuts.push_back(w.first[frames * p / parts]);
                for (const std::size_t capacity : {std::size_t{1000}, std::size_t{1} << 16}) {
                    const parts_decode got = decode_parts(c.data, o, cuts, capacity);
                    ASSERT_EQ(got.pcm, w.pcm) << parts << " parts, capacity " << capacity;
                    EXPECT_TRUE(same_counts(got.stats, w.stats)) << parts << " parts";
                }
            }
            // inside frames (and the one part beyond the end gives nothing)
            const std::vector<std::uint64_t> cuts = {0, w.first[1] + 1, w.first[frames / 2] + 200,
                                                     w.first[frames - 1] + 5, w.first[frames - 1] + 100000};
            EXPECT_EQ(decode_parts(c.data, o, cuts, 4096).pcm, w.pcm);
        }
    }
}

// Damaged frames just before a part's first sample add nothing to the
// history: the restart goes further back, and the concealment (the previous
// frame again, or silence) is the whole decode's.
TEST(Range, FailedFramesBeforeAPart) {
    KAVOMAD2_REQUIRE_VECTORS();
    struct damage_case {
        const char* stream;
        std::vector<std::size_t> broken;  // frames with a CRC mismatch
        std::size_t cut;                  // a part begins at this frame
    };
    const std::vector<damage_case> cases = {
        {"l2-fl12", {19}, 20},                  // the one frame that restores the history
        {"l2-fl12", {17, 18, 19}, 20},          // several
        {"l2-fl12", {20}, 20},                  // the part's first frame, concealed
        {"l2-fl12", {19, 20, 21}, 20},          // around it
        {"l2-fl11", {10, 12}, 13},              // through the index
        {"l1-fl3", {28, 29}, 30},               // Layer I: two frames restore it
        {"l2-fl12", {0, 1, 2, 3, 4, 5, 6}, 7},  // back to the start
    };
    int restarts = 0;
    for (const damage_case& c : cases) {
        for (const Concealment how : {Concealment::repeat, Concealment::silence}) {
            std::vector<std::uint8_t> data = iso(c.stream);
            StreamOptions o;
            o.concealment = how;
            const whole_decode clean = decode_all(data, o);
            for (const std::size_t k : c.broken) break_crc(data, clean, k);
            const whole_decode w = decode_all(data, o);
            SCOPED_TRACE(std::string(c.stream) + " part at frame " + std::to_string(c.cut));
            ASSERT_EQ(w.stats.crc_concealed, c.broken.size());
            const parts_decode got = decode_parts(data, o, {0, w.first[c.cut], w.first[c.cut + 5]}, 1 << 16);
            ASSERT_EQ(got.pcm, w.pcm);
            EXPECT_TRUE(same_counts(got.stats, w.stats));
            restarts += got.restarts;
        }
    }
    EXPECT_GT(restarts, 0);  // (the restarts further back were needed)
}

TEST(Range, FormatChangeEndsARange) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<std::uint8_t> data = joined({"l2-fl13", "l2-fl12"});  // 32 kHz mono, then 48 kHz stereo
    const whole_decode w = decode_all(data, {});
    const std::uint64_t change = w.first[iso("l2-fl13").size() / 144];
    MemorySource src(data);
    SeekableDecoder dec(src);
    std::vector<std::int16_t> buf(1 << 20);
    DecodedRange r = dec.decode_range(100, ~std::uint64_t{0}, buf);
    EXPECT_EQ(r.stop, RangeStop::format);
    EXPECT_EQ(r.next, change);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.sample_rate, 32000);
    EXPECT_EQ(r.stats.frames(), change / 1152);
    r = dec.decode_range(r.next, r.next + 10, buf);
    EXPECT_EQ(r.stop, RangeStop::done);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.samples, 10u);
    // beyond the end, an empty range, bad arguments
    EXPECT_EQ(dec.decode_range(w.pcm.size(), ~std::uint64_t{0}, buf).stop, RangeStop::end);
    EXPECT_EQ(dec.decode_range(50, 50, buf).samples, 0u);
    kavomad2x_range raw;
    raw.size = sizeof raw;
    std::int16_t one[2];
    EXPECT_EQ(kavomad2x_seek_decode_range(dec.handle(), 0, 10, one, 1, &raw), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_seek_decode_range(dec.handle(), 10, 0, one, 2, &raw), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_seek_decode_range(dec.handle(), 0, 10, nullptr, 2, &raw), KAVOMAD2X_BAD_ARGUMENT);
    raw.size = 8;
    EXPECT_EQ(kavomad2x_seek_decode_range(dec.handle(), 0, 10, one, 2, &raw), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_seek_decode_range(nullptr, 0, 10, one, 2, &raw), KAVOMAD2X_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kavomad2::test
