// The stream layer's policies over whole streams: stale CRC words (the
// adaptive CRC policy) and the kept timeline (lost frames filled in), in the
// pull form, the framed form and through seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kavomad2.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using bytes = std::vector<std::uint8_t>;
using pcm16 = std::vector<std::int16_t>;

// These streams are looked up in a directory fixed at build time. Unlike the conformance vectors
// they are required: the tests using them have no skip for a missing directory.
std::filesystem::path stream_file(const std::string& name) {
    return std::filesystem::path(KAVOMAD2_TEST_STREAMS_DIR) / name;
}

// What a whole decode gave: the samples of all frames joined together, and one record for each
// frame in the same order. Concealed and lost frames are included, so an index in `frames` is the
// frame's number on the timeline.
struct decoded {
    pcm16 pcm;
    std::vector<StreamFrame> frames;  // frames handed out, pcm span cleared
    StreamStats stats;
};

// Turns one CRC policy value into the two flags of the C++ options. Ignore clears both, check sets
// only `check_crc`, and adaptive sets both, as it is a form of checking.
StreamOptions options_for(int crc, Concealment c = Concealment::repeat) {
    StreamOptions o;
    o.concealment = c;
    o.check_crc = crc != KAVOMAD2X_CRC_IGNORE;
    o.adaptive_crc = crc == KAVOMAD2X_CRC_ADAPTIVE;
    return o;
}

// The whole stream through a StreamDecoder in chunks of `chunk` bytes (0: at once).
decoded decode(const bytes& in, const StreamOptions& o, std::size_t chunk = 0) {
    decoded out;
    StreamDecoder dec(o);
    auto on_frame = [&](const StreamFrame& f) {
        // Steps that are not frames, such as skipped junk, are dropped. Frame numbers and sample
        // positions then stay in step.
        if (f.status != STATUS_OK) return;
        out.pcm.insert(out.pcm.end(), f.pcm.begin(), f.pcm.end());
        StreamFrame g = f;
        // The span does not own its samples, and this record outlives the callback, so it is
        // cleared to leave nothing dangling.
        g.pcm = {};
        out.frames.push_back(g);
    };
    // For empty input the step would be zero, but the loop below is then never entered.
    const std::size_t step = chunk == 0 ? in.size() : chunk;
    for (std::size_t at = 0; at < in.size(); at += step) {
        dec.feed(std::span(in).subspan(at, std::min(step, in.size() - at)), on_frame);
    }
    // Frames still held back come out here, so the counters are read only afterwards.
    dec.finish(on_frame);
    out.stats = dec.stats();
    return out;
}

// The PCM from sample `from` (per channel) on, through a SeekableDecoder.
pcm16 seek_decode(const bytes& in, const StreamOptions& o, std::uint64_t from, Positioning p, int channels = 2) {
    // The decoder reads from the source for as long as it lives, so the source is declared first
    // and destroyed last.
    MemorySource src(in);
    SeekableDecoder dec(src, 0, in.size(), o, p);
    pcm16 out;
    // A failed seek gives an empty result, which the callers notice because they compare the size
    // with the one they expect.
    if (!dec.seek(from)) return out;
    // Each step may or may not hand out a frame, and the loop runs until the decoder says there is
    // no more. The callback appends whatever it is given, so the trimming of the first frame to
    // the target sample is the decoder's work and is under test.
    while (dec.step([&](const StreamFrame& f) {
        if (f.status == STATUS_OK) out.insert(out.end(), f.pcm.begin(), f.pcm.end());
    })) {
    }
    (void)channels;
    return out;
}

// Signal to noise against a little-endian 16-bit reference, in dB of full
// scale, over the first `samples` samples (0: the reference's length).
double snr_db(const pcm16& got, const bytes& ref, std::size_t samples = 0) {
    // The count is of single values over all channels, two bytes each, so a stereo frame of 384
    // samples counts as 768.
    if (samples == 0) samples = ref.size() / 2;
    // Too little output or too short a reference gives -1, which fails any sensible threshold, so
    // neither vector is read past its end.
    if (got.size() < samples || ref.size() < 2 * samples) return -1;
    double err = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // The low byte comes first. The cast restores the sign: the bytes FF FF make 65535, which
        // becomes -1.
        const auto r = static_cast<std::int16_t>(ref[2 * i] | ref[2 * i + 1] << 8);
        const double d = static_cast<double>(got[i]) - r;
        err += d * d;
    }
    // Identical samples would divide by zero below. 200 stands for a perfect match and lies above
    // the thresholds used here.
    if (err == 0) return 200;
    // Full scale squared over the mean squared error. If every sample were off by one this would
    // be about 90 dB, so a threshold of 100 dB allows such an error in roughly one sample out of
    // nine.
    return 10 * std::log10(32767.0 * 32767.0 * static_cast<double>(samples) / err);
}

int peak(const pcm16& p) {
    int m = 0;
    // Widened before taking the absolute value, since 32768 does not fit in 16 bits. An empty
    // vector gives zero, the same as silence.
    for (const std::int16_t v : p) m = std::max(m, std::abs(static_cast<int>(v)));
    return m;
}

// Offsets and lengths of a stream's frames, as the decoder found them.
std::vector<std::pair<std::size_t, std::size_t>> frame_places(const bytes& in) {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    // CRC words are ignored here, so streams with damaged or stale words give their places just as
    // well. Meant for streams with intact headers, since a frame filled in for a lost one has no
    // bytes and a length of zero.
    for (const StreamFrame& f : decode(in, options_for(KAVOMAD2X_CRC_IGNORE)).frames) {
        places.emplace_back(static_cast<std::size_t>(f.offset), f.length);
    }
    return places;
}

// ---- stale CRC words ----

TEST(StaleCrc, RelabelledVectorsDecodeByDefault) {
    // Without the vectors the test is skipped and not failed.
    if (vectors_dir().empty()) GTEST_SKIP() << "no conformance vectors";
    for (const std::string name : {"l2-nonstandard-free_format", "l2-nonstandard-fl1_fl2_ff"}) {
        const bytes in = read_file(vectors_dir() / "extra" / (name + ".bit"));
        const bytes ref = read_file(vectors_dir() / "extra" / (name + ".pcm"));
        const decoded adaptive = decode(in, options_for(KAVOMAD2X_CRC_ADAPTIVE));
        const decoded ignored = decode(in, options_for(KAVOMAD2X_CRC_IGNORE));
        const decoded checked = decode(in, options_for(KAVOMAD2X_CRC_CHECK));
        // Two empty decodes would compare equal below, so the decode must have given something
        // first.
        ASSERT_FALSE(adaptive.frames.empty()) << name;
        EXPECT_TRUE(adaptive.pcm == ignored.pcm) << name;
        // The count covers every frame, including the early ones that were held while the decision
        // was still open.
        EXPECT_EQ(adaptive.stats.crc_stale, adaptive.stats.frames()) << name;
        EXPECT_EQ(adaptive.stats.crc_concealed, 0u) << name;
        for (const StreamFrame& f : adaptive.frames) EXPECT_EQ(f.crc, KAVOMAD2X_CRC_IGNORED) << name;
        // the check still conceals them all
        EXPECT_EQ(peak(checked.pcm), 0) << name;
        EXPECT_EQ(checked.stats.crc_concealed, checked.stats.frames()) << name;
        EXPECT_EQ(checked.stats.crc_stale, 0u) << name;
        if (name == "l2-nonstandard-free_format") {
            EXPECT_GE(snr_db(adaptive.pcm, ref), 100.0);
        } else {
            // (the reference of this one agrees with the stream's decode in
            // its first frame only: its later frames change rate)
            EXPECT_GE(snr_db(adaptive.pcm, ref, 2 * 384), 100.0);
        }
    }
}

// A good-CRC stream (every frame protected) with damaged CRC words: the
// damaged frames conceal exactly as under the check, unless the damage is
// in eight frames in a row from the first.
TEST(StaleCrc, DamagedGoodStreamConcealsAsChecked) {
    const bytes good = read_file(stream_file("twolame-44100-joint-128-crc.mp2"));
    const auto places = frame_places(good);
    // The cases below damage frames up to number 12, and these places are indexed without a check.
    ASSERT_GE(places.size(), 20u);
    struct damage {
        const char* what;
        std::vector<std::size_t> frames;
        // Says which plain policy the adaptive one has to equal: ignoring if the words are taken
        // as stale, checking otherwise.
        bool stale;
    };
    // Seven bad frames from the start are one too few to be judged stale, and eight are enough. In
    // the row with every other frame, frame 7 is good, so the run ends at seven and the later
    // mismatches count as damage.
    const damage cases[] = {
        {"none", {}, false},
        {"the first frame", {0}, false},
        {"one frame inside", {10}, false},
        {"the first seven", {0, 1, 2, 3, 4, 5, 6}, false},
        {"seven, then every other", {0, 1, 2, 3, 4, 5, 6, 8, 10, 12}, false},
        {"the first eight (taken as stale)", {0, 1, 2, 3, 4, 5, 6, 7}, true},
    };
    for (const damage& d : cases) {
        bytes in = good;
        // The word follows the four header bytes. Flipping bits with a nonzero mask always changes
        // the byte, whatever it held, so the frame is sure to fail its check.
        for (const std::size_t k : d.frames) in[places[k].first + 4] ^= 0x5A;  // the CRC word's first byte
        for (const Concealment c : {Concealment::repeat, Concealment::silence}) {
            const decoded adaptive = decode(in, options_for(KAVOMAD2X_CRC_ADAPTIVE, c));
            const decoded expected = decode(in, options_for(d.stale ? KAVOMAD2X_CRC_IGNORE : KAVOMAD2X_CRC_CHECK, c));
            EXPECT_TRUE(adaptive.pcm == expected.pcm) << d.what;
            // All damaged frames are concealed or none is: a stale verdict also clears the first
            // eight, which were held until it fell.
            EXPECT_EQ(adaptive.stats.crc_concealed, d.stale ? 0u : d.frames.size()) << d.what;
            EXPECT_EQ(adaptive.stats.crc_stale, d.stale ? adaptive.stats.frames() : 0u) << d.what;
            // Stops here if the counts differ, because the loop below uses one index for both
            // lists.
            ASSERT_EQ(adaptive.frames.size(), expected.frames.size()) << d.what;
            for (std::size_t i = 0; i < adaptive.frames.size(); ++i) {
                // Equal samples would not show a frame wrongly reported, so the flags are compared
                // frame by frame as well.
                EXPECT_EQ(adaptive.frames[i].concealed, expected.frames[i].concealed) << d.what << " " << i;
                EXPECT_EQ(adaptive.frames[i].crc, expected.frames[i].crc) << d.what << " " << i;
            }
        }
    }
}

// Damage that makes the side information insane (a scale factor index 63
// after the mismatch) decides for the check at once.
TEST(StaleCrc, InsaneSideInformationIsDamage) {
    const bytes good = read_file(stream_file("twolame-44100-joint-128-crc.mp2"));
    const auto places = frame_places(good);
    const decoded baseline = decode(good, options_for(KAVOMAD2X_CRC_CHECK));
    // every frame's CRC word broken, and frame 2's tail filled with ones (scale factors 63)
    bytes in = good;
    // With every word broken, the run from the first frame would reach eight and be judged stale.
    // Only what is done to frame 2 prevents that.
    for (const auto& [at, length] : places) in[at + 4] ^= 0x5A;
    // Starts 40 bytes into the frame, so its header stays intact and the frame is still found at
    // its place.
    for (std::size_t i = places[2].first + 40; i < places[2].first + places[2].second; ++i) in[i] = 0xFF;
    (void)baseline;
    const decoded adaptive = decode(in, options_for(KAVOMAD2X_CRC_ADAPTIVE));
    const decoded checked = decode(in, options_for(KAVOMAD2X_CRC_CHECK));
    EXPECT_TRUE(adaptive.pcm == checked.pcm);
    EXPECT_EQ(adaptive.stats.crc_stale, 0u);
    // The frames before the verdict are counted too: they were held, and are concealed afterwards
    // as the check would have done at once.
    EXPECT_EQ(adaptive.stats.crc_concealed, checked.stats.crc_concealed);
}

TEST(StaleCrc, ChunkingsAndFramedFormAgree) {
    if (vectors_dir().empty()) GTEST_SKIP() << "no conformance vectors";
    const bytes stale = read_file(vectors_dir() / "extra" / "l2-nonstandard-free_format.bit");
    bytes damaged = read_file(stream_file("twolame-44100-joint-128-crc.mp2"));
    const auto damaged_places = frame_places(damaged);
    // Two mismatches at the start hold frames back, and the good third frame then settles it as
    // damage. Together with the stale stream, both verdicts are reached while frames are being
    // held.
    damaged[damaged_places[0].first + 4] ^= 0x5A;
    damaged[damaged_places[1].first + 4] ^= 0x5A;
    // The cast gives both pointers the same const type, which the braced list needs to have one
    // element type.
    for (const bytes* in : {&stale, static_cast<const bytes*>(&damaged)}) {
        const decoded whole = decode(*in, StreamOptions{});
        // From one byte at a time, where every header arrives in pieces, up to chunks spanning
        // many frames. The held frames must come out the same wherever the input is split.
        for (const std::size_t chunk : {1u, 3u, 417u, 4096u, 10241u}) {
            const decoded d = decode(*in, StreamOptions{}, chunk);
            EXPECT_TRUE(d.pcm == whole.pcm) << chunk;
            ASSERT_EQ(d.frames.size(), whole.frames.size()) << chunk;
            // The offsets refer to the whole stream, so they must not depend on how it was cut up.
            for (std::size_t i = 0; i < d.frames.size(); ++i) EXPECT_EQ(d.frames[i].offset, whole.frames[i].offset);
        }
        // the framed form: held steps, then the frames from next()
        kavomad2x_stream* s = nullptr;
        // Null options mean the defaults, the same ones the plain StreamOptions above stand for.
        ASSERT_EQ(kavomad2x_stream_create(nullptr, &s), KAVOMAD2X_OK);
        pcm16 framed(KAVOMAD2X_MAX_FRAME_SAMPLES), out;
        kavomad2x_stream_frame f;
        // The rest of the record is left unset, but the size must be valid before the first call.
        f.size = sizeof f;
        std::size_t held = 0;
        // Collects the samples of frames that were held and have now been decided. While the
        // verdict is still open it adds nothing and stops at the first answer other than OK.
        auto drain = [&] {
            while (kavomad2x_stream_next(s, &f, framed.data(), framed.size()) == KAVOMAD2X_OK) {
                if (f.kind == KAVOMAD2X_STEP_FRAME) {
                    out.insert(out.end(), framed.begin(), framed.begin() + f.samples_per_channel * f.channels);
                }
            }
        };
        // Cuts the stream at the places the whole decode found, as a parser in front of the framed
        // form would.
        for (const StreamFrame& w : whole.frames) {
            ASSERT_EQ(
                kavomad2x_stream_decode_frame(s, in->data() + w.offset, w.length, &f, framed.data(), framed.size()),
                KAVOMAD2X_OK);
            // A held frame gives no samples from this call; they come out of the drain later, in
            // their order. Appending the buffer here would add stale samples and break the
            // comparison at the end.
            if (f.kind == KAVOMAD2X_STEP_HELD) {
                ++held;
                drain();
            } else if (f.kind == KAVOMAD2X_STEP_FRAME) {
                out.insert(out.end(), framed.begin(), framed.begin() + f.samples_per_channel * f.channels);
            }
        }
        // If the stream ended before a verdict, the frames still held are released only by this
        // call, so a drain has to follow it.
        kavomad2x_stream_finish(s);
        drain();
        kavomad2x_stream_destroy(s);
        // Proves that the holding really took place, so the equality below is not reached by a
        // path that never held anything.
        EXPECT_GE(held, 2u);
        EXPECT_TRUE(out == whole.pcm);
    }
}

TEST(StaleCrc, SeeksKnowTheDecision) {
    if (vectors_dir().empty()) GTEST_SKIP() << "no conformance vectors";
    const bytes in = read_file(vectors_dir() / "extra" / "l2-nonstandard-free_format.bit");
    const decoded whole = decode(in, StreamOptions{});
    // The vector counts values of two channels, while seek positions count samples per channel.
    const std::uint64_t length = whole.pcm.size() / 2;
    for (const Positioning p : {Positioning::computed_where_constant, Positioning::index}) {
        // The very start, one sample in, the inside of frame 3, the exact start of frame 20, and
        // the last 100 samples. The later targets lie beyond the first eight frames, so the
        // verdict made there has to hold after a jump as well.
        for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1152 * 3 + 7},
                                       std::uint64_t{1152 * 20}, length - 100}) {
            const pcm16 got = seek_decode(in, StreamOptions{}, at, p);
            // Position `at` skips two values for each sample. The size is asserted first because
            // the comparison below reads the whole decode at that shift.
            ASSERT_EQ(got.size(), whole.pcm.size() - 2 * at) << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + static_cast<std::ptrdiff_t>(2 * at)))
                << at;
        }
    }
}

TEST(StaleCrc, OptionValues) {
    kavomad2x_stream_options o;
    kavomad2x_stream_default_options(&o);
    EXPECT_EQ(o.crc, KAVOMAD2X_CRC_ADAPTIVE);
    // The C++ options are a second set of defaults, and this keeps them equal to those of the C
    // face.
    EXPECT_EQ(StreamOptions{}.record().crc, KAVOMAD2X_CRC_ADAPTIVE);
    kavomad2x_stream* s = nullptr;
    o.crc = 3;
    EXPECT_EQ(kavomad2x_stream_create(&o, &s), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
}

// ---- the kept timeline ----

// Destroys the headers of the given frames (their four bytes zeroed).
bytes destroy_headers(const bytes& good, const std::vector<std::size_t>& frames) {
    // The places come from the intact stream, because in the damaged one the frames to destroy
    // could no longer be found by number.
    const auto places = frame_places(good);
    bytes in = good;
    // Zeroing the header removes the sync word but no bytes, so every later frame keeps its offset
    // and the gap is exactly as long as the frames that were in it.
    for (const std::size_t k : frames) std::memset(in.data() + places[k].first, 0, 4);
    return in;
}

TEST(KeptTimeline, DestroyedHeadersKeepTheDuration) {
    struct damage {
        const char* stream;
        std::vector<std::size_t> frames;
    };
    const damage cases[] = {
        {"twolame-48000-stereo-192-long.mp2", {5, 17, 18}},  // 48 kHz, 192 kbit/s: one length
        {"twolame-48000-stereo-192-long.mp2", {2, 30, 40}},  // (frame 0 needs frame 1's header to be taken)
        {"twolame-44100-joint-128-crc.mp2", {3, 4, 9}},      // padded frames among them
        {"twolame-44100-joint-128-crc.mp2", {2, 3, 4, 5, 6, 7}},
    };
    for (const damage& d : cases) {
        const bytes good = read_file(stream_file(d.stream));
        const bytes in = destroy_headers(good, d.frames);
        // The intact stream is the measure for the length, the number of frames and the offsets.
        const decoded reference = decode(good, StreamOptions{});
        for (const Concealment c : {Concealment::repeat, Concealment::silence}) {
            const decoded got = decode(in, options_for(KAVOMAD2X_CRC_ADAPTIVE, c));
            EXPECT_EQ(got.pcm.size(), reference.pcm.size()) << d.stream << " " << d.frames[0];
            EXPECT_EQ(got.stats.frames_lost, d.frames.size()) << d.stream;
            // The total includes the frames filled in, so it equals the intact stream's total.
            EXPECT_EQ(got.stats.frames(), reference.stats.frames()) << d.stream;
            std::size_t lost = 0;
            for (std::size_t i = 0; i < got.frames.size(); ++i) {
                const StreamFrame& f = got.frames[i];
                if (f.failure != KAVOMAD2X_FAILURE_LOST) continue;
                ++lost;
                EXPECT_TRUE(f.concealed);
                EXPECT_EQ(f.length, 0u);
                // at the frame found after the gap (offsets never go back)
                std::size_t j = i + 1;
                while (j < got.frames.size() && got.frames[j].failure == KAVOMAD2X_FAILURE_LOST) ++j;
                // Frames are filled in only between two found ones, so a lost frame at the very
                // end of the list would be an error.
                ASSERT_LT(j, got.frames.size());
                EXPECT_EQ(f.offset, got.frames[j].offset) << d.stream << " " << i;
                // The same index can be used in both lists only because the filled-in frames keep
                // the count. It shows that the frame after the gap is the right one.
                EXPECT_EQ(got.frames[j].offset, reference.frames[j].offset) << d.stream << " " << i;
            }
            EXPECT_EQ(lost, d.frames.size());
            // Only checked with silence, where the expected samples are known without regard to
            // the frame before.
            if (c == Concealment::silence) {
                // a lost frame is silence, the frames before the first one are untouched
                const std::size_t first = d.frames.front();
                const std::size_t spf = static_cast<std::size_t>(reference.frames[0].header.layer == 1 ? 384 : 1152);
                const std::size_t n = spf * static_cast<std::size_t>(reference.frames[0].channels);
                // With frame 5 the first one lost in a stereo Layer II stream, this compares 5
                // times 2304 = 11520 values.
                EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + static_cast<std::ptrdiff_t>(first * n),
                                       reference.pcm.begin()));
                EXPECT_EQ(peak(pcm16(got.pcm.begin() + static_cast<std::ptrdiff_t>(first * n),
                                     got.pcm.begin() + static_cast<std::ptrdiff_t>((first + 1) * n))),
                          0);
            }
        }
        // One byte at a time, and a size that does not line up with the frames: the gap must be
        // measured the same way when it arrives in pieces.
        for (const std::size_t chunk : {1u, 1000u}) {
            EXPECT_TRUE(decode(in, StreamOptions{}, chunk).pcm == decode(in, StreamOptions{}).pcm) << chunk;
        }
    }
}

TEST(KeptTimeline, OtherGapsAreNotFilled) {
    const bytes good = read_file(stream_file("twolame-48000-stereo-192-long.mp2"));
    const auto places = frame_places(good);
    const std::size_t n = good.size();
    struct gap {
        const char* what;
        bytes in;
    };
    bytes cut = good;  // 100 bytes of frame 5 (its header among them) removed
    // What remains of frame 5 is 476 bytes, while its neighbours are 576 long. The gap is not a
    // whole number of frames, so nothing tells how much time was lost.
    cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(places[5].first),
              cut.begin() + static_cast<std::ptrdiff_t>(places[5].first + 100));
    bytes junk = good;  // 576 bytes of junk (one frame's length) between frames 9 and 10
    junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(places[10].first), 576, 0x00);
    bytes other = good;  // a frame of another bitrate after the destroyed one (variable bitrate)
    std::memset(other.data() + places[5].first, 0, 4);
    // The upper four bits of the third header byte are the bitrate index, and the lower four, with
    // sample rate and padding, are kept. Index 14 is 384 kbit/s in Layer II, which gives 1152
    // bytes at 48 kHz, twice the old length, so the following header is still met at frame 8.
    other[places[6].first + 2] = static_cast<std::uint8_t>((other[places[6].first + 2] & 0x0F) | 0xE0);
    const gap cases[] = {{"a part of a frame cut out", cut}, {"a bitrate change across the gap", other}};
    for (const gap& g : cases) {
        const decoded d = decode(g.in, StreamOptions{});
        EXPECT_EQ(d.stats.frames_lost, 0u) << g.what;
    }
    // junk of a frame's length: filled, as a destroyed frame is (it is one to the decoder)
    EXPECT_EQ(decode(junk, StreamOptions{}).stats.frames_lost, 1u);
    (void)n;
}

TEST(KeptTimeline, SeeksCountTheLostFrames) {
    for (const char* name : {"twolame-48000-stereo-192-long.mp2", "twolame-44100-joint-128-crc.mp2"}) {
        const bytes in = destroy_headers(read_file(stream_file(name)), {4, 9, 10});
        const decoded whole = decode(in, StreamOptions{});
        const std::uint64_t length = whole.pcm.size() / 2;
        MemorySource src(in);
        // Without a range the decoder covers the whole source. Its length and frame count must
        // match those of a plain decode, lost frames included, or seek targets after a gap would
        // be shifted.
        SeekableDecoder scan(src, StreamOptions{});
        EXPECT_EQ(scan.length(), length) << name;
        EXPECT_EQ(scan.frames(), whole.stats.frames()) << name;
        for (const Positioning p : {Positioning::computed_where_constant, Positioning::index}) {
            // The targets lie in the frame before a gap, inside the lost frame 4, at the start of
            // lost frame 9, in the middle of lost frame 10, on the first frame found after them,
            // further on, and near the end. Sample 12120, for instance, is 600 samples into frame
            // 10, which exists only as a filled-in frame.
            for (const std::uint64_t at : {std::uint64_t{1152 * 3 + 5}, std::uint64_t{1152 * 4 + 1},
                                           std::uint64_t{1152 * 9}, std::uint64_t{1152 * 10 + 600},
                                           std::uint64_t{1152 * 11}, std::uint64_t{1152 * 16 + 3}, length - 10}) {
                const pcm16 got = seek_decode(in, StreamOptions{}, at, p);
                // Seeking into a lost frame must give the part of the concealment that remains, so
                // the result has neither a whole frame too many nor one too few.
                ASSERT_EQ(got.size(), whole.pcm.size() - 2 * at) << name << " " << at;
                EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + static_cast<std::ptrdiff_t>(2 * at)))
                    << name << " " << at;
            }
        }
    }
}

// ---- the policies in every sample format ----

struct decoded_bytes {
    // The counterpart of `decoded` for formats other than 16 bits: the samples stay raw bytes, so
    // one comparison serves every format. `frame_at` and `frames` run in parallel, and the same
    // index belongs to the same frame.
    bytes pcm;
    std::vector<std::size_t> frame_at;  // byte of each frame's PCM in pcm
    std::vector<StreamFrame> frames;
};

decoded_bytes decode_bytes(const bytes& in, const StreamOptions& o, std::size_t chunk = 0) {
    decoded_bytes out;
    StreamDecoder dec(o);
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        // Checked on every frame, concealed and lost ones included, so none can fall back to
        // another sample format.
        EXPECT_EQ(f.format, o.format);
        // Noted before the bytes are appended, when the size so far is the place where this frame
        // begins.
        out.frame_at.push_back(out.pcm.size());
        const auto* b = reinterpret_cast<const std::uint8_t*>(f.bytes.data());
        out.pcm.insert(out.pcm.end(), b, b + f.bytes.size());
        StreamFrame g = f;
        // Neither span owns its memory, and the bytes have just been copied, so both are cleared
        // before the record is kept.
        g.pcm = {};
        g.bytes = {};
        out.frames.push_back(g);
    };
    const std::size_t step = chunk == 0 ? in.size() : chunk;
    for (std::size_t at = 0; at < in.size(); at += step) {
        dec.feed(std::span(in).subspan(at, std::min(step, in.size() - at)), on_frame);
    }
    dec.finish(on_frame);
    return out;
}

// The frames held for the CRC judgement, the concealed and the lost frames
// hold PCM of the stream's format: stale words decode as unchecked ones,
// damaged first frames as checked ones, destroyed headers keep the length,
// with silence or the previous frame's bytes, in every format and with a
// channel selection.
TEST(WideFormats, PoliciesKeepTheirBytes) {
    bytes damaged = read_file(stream_file("twolame-44100-joint-128-crc.mp2"));
    const auto places = frame_places(damaged);
    // Two bad words at the start are fewer than the eight that would make them stale, so the
    // result has to equal the plain check.
    damaged[places[0].first + 4] ^= 0x5A;
    damaged[places[1].first + 4] ^= 0x5A;
    const bytes good = read_file(stream_file("twolame-48000-stereo-192-long.mp2"));
    const bytes lost = destroy_headers(good, {5, 17, 18});
    // Without the vectors this stays empty and only the stale part below is left out; the rest of
    // the test still runs.
    const bytes stale =
        vectors_dir().empty() ? bytes{} : read_file(vectors_dir() / "extra" / "l2-nonstandard-free_format.bit");
    // Gives the bytes one sample takes: `s24` is packed into three, `s24_32` uses four for the
    // same depth. The last two rows select one output channel, so frame sizes also change with the
    // channel count.
    const struct {
        SampleFormat format;
        Mono mono;
        std::size_t sample_bytes;
    } cases[] = {
        {SampleFormat::f32, Mono::none, 4},    {SampleFormat::s32, Mono::none, 4}, {SampleFormat::s24, Mono::none, 3},
        {SampleFormat::s24_32, Mono::none, 4}, {SampleFormat::f32, Mono::mix, 4},  {SampleFormat::s24, Mono::left, 3},
    };
    for (const auto& c : cases) {
        // Names the case in failure messages as two numbers, the format and the channel selection.
        const std::string what = std::to_string(static_cast<int>(c.format)) + "/" + std::to_string(int(c.mono));
        auto with = [&](int crc, Concealment k = Concealment::repeat) {
            StreamOptions o = options_for(crc, k);
            o.format = c.format;
            o.mono = c.mono;
            return o;
        };
        if (!stale.empty()) {
            const decoded_bytes adaptive = decode_bytes(stale, with(KAVOMAD2X_CRC_ADAPTIVE));
            // Rules out that the two comparisons below hold merely because nothing was decoded.
            EXPECT_FALSE(adaptive.pcm.empty()) << what;
            EXPECT_TRUE(adaptive.pcm == decode_bytes(stale, with(KAVOMAD2X_CRC_IGNORE)).pcm) << what;
            EXPECT_TRUE(adaptive.pcm == decode_bytes(stale, with(KAVOMAD2X_CRC_ADAPTIVE), 417).pcm) << what;
        }
        const decoded_bytes checked = decode_bytes(damaged, with(KAVOMAD2X_CRC_CHECK));
        EXPECT_TRUE(decode_bytes(damaged, with(KAVOMAD2X_CRC_ADAPTIVE)).pcm == checked.pcm) << what;
        // Fed byte by byte, the held frames must also survive in the wide format until the
        // verdict.
        EXPECT_TRUE(decode_bytes(damaged, with(KAVOMAD2X_CRC_ADAPTIVE), 1).pcm == checked.pcm) << what;

        const decoded_bytes reference = decode_bytes(good, with(KAVOMAD2X_CRC_ADAPTIVE));
        const std::size_t channels = c.mono == Mono::none ? 2 : 1;
        // Checks the frame size used below. A stereo frame of four-byte samples takes 9216 bytes,
        // and a single channel of packed 24-bit samples 3456.
        EXPECT_EQ(reference.pcm.size(), reference.frames.size() * 1152 * channels * c.sample_bytes) << what;
        for (const Concealment k : {Concealment::repeat, Concealment::silence}) {
            const decoded_bytes got = decode_bytes(lost, with(KAVOMAD2X_CRC_ADAPTIVE, k));
            // Asserted, because the byte ranges and the frame numbers below are used without
            // further checks.
            ASSERT_EQ(got.pcm.size(), reference.pcm.size()) << what;
            ASSERT_EQ(got.frames.size(), reference.frames.size()) << what;
            const std::size_t n = 1152 * channels * c.sample_bytes;
            // Everything before the first lost frame, number 5, must be untouched whichever
            // concealment is chosen.
            EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + static_cast<std::ptrdiff_t>(5 * n),
                                   reference.pcm.begin()))
                << what;
            for (const std::size_t i : {5u, 17u, 18u}) {
                EXPECT_EQ(got.frames[i].failure, KAVOMAD2X_FAILURE_LOST) << what << " " << i;
                // A frame that was never decoded still has to follow the channel selection, or its
                // bytes would not fit between its neighbours.
                EXPECT_EQ(got.frames[i].pcm_channels, static_cast<std::int32_t>(channels)) << what;
                const auto at = got.pcm.begin() + static_cast<std::ptrdiff_t>(got.frame_at[i]);
                if (k == Concealment::silence) {
                    // All bytes zero is silence in each of these formats, as it is also the
                    // floating-point value 0.
                    EXPECT_TRUE(
                        std::all_of(at, at + static_cast<std::ptrdiff_t>(n), [](std::uint8_t b) { return b == 0; }))
                        << what << " " << i;
                } else {
                    // A lost frame equals the bytes one frame earlier. Frame 18 repeats 17, which
                    // is itself a repeat of 16, so all three are the same.
                    EXPECT_TRUE(
                        std::equal(at, at + static_cast<std::ptrdiff_t>(n), at - static_cast<std::ptrdiff_t>(n)))
                        << what << " " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kavomad2::test
