// The stream layer's C face (kavomad2x_stream_*, kavomad2x_seek_*, the tag
// search): its protocol, the framed form, the checks of every argument, and
// the counters' arithmetic.  (The policy itself is tested through the C++
// wrappers in stream_decoder_test and seek_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kavomad2.hpp"
#include "stream/stream_decoder.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

// Owns one C stream for the length of a test, so a failing ASSERT that returns early still
// destroys it. The type can be copied, and a copy would destroy the same stream twice, so keep it
// a local and pass on only the pointer `s`.
struct stream_handle {
    kavomad2x_stream* s = nullptr;
    explicit stream_handle(const kavomad2x_stream_options* o = nullptr) {
        // A constructor can't use gtest's ASSERT macros, which return from the function, so a
        // refused creation is recorded here and the test body still runs.
        EXPECT_EQ(kavomad2x_stream_create(o, &s), KAVOMAD2X_OK);
    }
    ~stream_handle() { kavomad2x_stream_destroy(s); }
};

kavomad2x_stream_frame blank_frame() {
    kavomad2x_stream_frame f;
    std::memset(&f, 0xA5, sizeof f);  // poisoned: a step writes every field
    // Must come after the fill, which overwrites the size as well. A record whose size is too
    // small is refused, as ArgumentsAreChecked shows.
    f.size = sizeof f;
    return f;
}

// One step as the C face reported it, with its own copy of the samples, since the buffer they came
// from is reused by the next step.
struct step {
    kavomad2x_stream_frame f;
    std::vector<std::int16_t> pcm;
};

// Every step of `data` fed whole, then finished.
std::vector<step> byte_stream_steps(kavomad2x_stream* s, const std::vector<std::uint8_t>& data) {
    std::vector<step> out;
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    // Pulls until the stream answers something other than OK and returns that answer, so the
    // caller can tell a stream waiting for input from one that has ended.
    auto drain = [&] {
        kavomad2x_stream_frame f = blank_frame();
        std::int32_t r;
        while ((r = kavomad2x_stream_next(s, &f, pcm.data(), pcm.size())) == KAVOMAD2X_OK) {
            // Samples are counted per channel and stored interleaved, so 1152 samples of a stereo
            // step are 2304 values. A step reporting no samples gets an empty vector.
            const std::size_t n =
                static_cast<std::size_t>(f.samples_per_channel) * static_cast<std::size_t>(f.channels);
            out.push_back({f, {pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n)}});
        }
        return r;
    };
    // A feed may take less than it is offered, so the position moves by what was taken and the
    // drain makes room for the rest. The loop counts on a drained stream taking at least one byte;
    // taking none would keep it here forever.
    for (std::size_t at = 0; at < data.size();) {
        std::size_t taken = 0;
        kavomad2x_stream_feed(s, data.data() + at, data.size() - at, &taken);
        at += taken;
        EXPECT_EQ(drain(), KAVOMAD2X_NEED_DATA);
    }
    // The last frames may still be waiting for more input, and finishing tells the stream that
    // none will come. Only the drain after it may answer END.
    EXPECT_EQ(kavomad2x_stream_finish(s), KAVOMAD2X_OK);
    EXPECT_EQ(drain(), KAVOMAD2X_END);
    return out;
}

TEST(StreamFace, ArgumentsAreChecked) {
    kavomad2x_stream_options bad;
    kavomad2x_stream_default_options(&bad);
    kavomad2x_stream* s = reinterpret_cast<kavomad2x_stream*>(&bad);  // overwritten with null on refusal
    // Changes one field of otherwise valid options, so a refusal can only come from that field.
    // The pointer is set to a non-null value again before each call; otherwise the null left by
    // the previous refusal would pass for this one's.
    const auto refused = [&](auto change) {
        kavomad2x_stream_options o;
        kavomad2x_stream_default_options(&o);
        change(o);
        s = reinterpret_cast<kavomad2x_stream*>(&bad);
        return kavomad2x_stream_create(&o, &s) == KAVOMAD2X_BAD_ARGUMENT && s == nullptr;
    };
    EXPECT_TRUE(refused([](auto& o) { o.size = 8; }));
    EXPECT_TRUE(refused([](auto& o) { o.arithmetic = 2; }));
    EXPECT_TRUE(refused([](auto& o) { o.arithmetic = -1; }));
    EXPECT_TRUE(refused([](auto& o) { o.crc = 5; }));
    EXPECT_TRUE(refused([](auto& o) { o.concealment = 2; }));
    EXPECT_TRUE(refused([](auto& o) { o.tolerate = 0x10; }));
    EXPECT_EQ(kavomad2x_stream_create(nullptr, nullptr), KAVOMAD2X_BAD_ARGUMENT);

    stream_handle h;
    std::int16_t pcm[KAVOMAD2X_MAX_FRAME_SAMPLES];
    kavomad2x_stream_frame f = blank_frame();
    kavomad2x_stream_frame short_record = blank_frame();
    short_record.size = offsetof(kavomad2x_stream_frame, format) - 4;  // under the first record's size
    // Starts at a value no feed of one byte could give, which shows that the count is written as
    // zero even when the stream itself is null.
    std::size_t taken = 99;
    const std::uint8_t byte = 0;
    EXPECT_EQ(kavomad2x_stream_feed(nullptr, &byte, 1, &taken), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(kavomad2x_stream_feed(h.s, nullptr, 1, &taken), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_next(nullptr, &f, nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_next(h.s, nullptr, nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_next(h.s, &short_record, nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
    // The stream holds no input, yet the answer is not NEED_DATA: room for one sample less than
    // the largest frame is refused before anything else is looked at. A null buffer with no room
    // is a different case and is accepted, as PullProtocol does it.
    EXPECT_EQ(kavomad2x_stream_next(h.s, &f, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES - 1), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_decode_frame(h.s, nullptr, 4, &f, nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_set_concealment(h.s, 7), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_reset(h.s, 2), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_reset(nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_finish(nullptr), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_stream_bytes_fed(nullptr), 0u);
    EXPECT_EQ(kavomad2x_stream_pcm(nullptr), nullptr);
    kavomad2x_stream_stats stats{};
    EXPECT_EQ(kavomad2x_stream_get_stats(h.s, &stats), KAVOMAD2X_BAD_ARGUMENT);  // size 0
    // Destroying null has to be harmless; the check is simply that the call returns.
    kavomad2x_stream_destroy(nullptr);

    // the carry: what the decoder cannot hold is refused, nothing changed
    struct carry_case {
        std::int32_t bytes, version, layer, rate;
        bool taken;
    };
    // The row of zeros carries no free-format length and is taken although its version and layer
    // are zero too. Of the lengths, 417 and 4608 are taken while 5, 4609, a negative one and the
    // largest integer are refused. The rows with version 3, layer 3 or rate 3 have a good length,
    // so the other field is what refuses them.
    const carry_case cases[] = {{417, KAVOMAD2X_MPEG1, 2, 0, true},
                                {0, 0, 0, 0, true},
                                {5, KAVOMAD2X_MPEG1, 2, 0, false},
                                {4609, KAVOMAD2X_MPEG1, 2, 0, false},
                                {-1, KAVOMAD2X_MPEG1, 2, 0, false},
                                {INT32_MAX, KAVOMAD2X_MPEG2, 1, 1, false},
                                {417, 3, 2, 0, false},
                                {417, KAVOMAD2X_MPEG1, 3, 0, false},
                                {417, KAVOMAD2X_MPEG1, 2, 3, false},
                                {4608, KAVOMAD2X_MPEG2, 1, 2, true}};
    // All rows go to the same stream, so each refusal is measured against what the last accepted
    // row left behind. The state is read anew every round for that reason.
    for (const carry_case& c : cases) {
        kavomad2x_stream_carry before{sizeof before, 0, 0, 0, 0, 0}, after = before;
        ASSERT_EQ(kavomad2x_stream_get_carry(h.s, &before), KAVOMAD2X_OK);
        const kavomad2x_stream_carry set{sizeof set, 1, c.bytes, c.version, c.layer, c.rate};
        EXPECT_EQ(kavomad2x_stream_set_carry(h.s, &set) == KAVOMAD2X_OK, c.taken) << c.bytes;
        ASSERT_EQ(kavomad2x_stream_get_carry(h.s, &after), KAVOMAD2X_OK);
        if (c.taken) {
            EXPECT_EQ(after.free_format_bytes, c.bytes);
            EXPECT_EQ(after.synced, 1);
        } else {
            // Compares the whole record and not only the length, so a refusal that had already
            // stored the version or the rate would show.
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.bytes;
        }
    }
    // Every field except the size would be acceptable, so the size of 4 alone causes the refusal.
    kavomad2x_stream_carry tiny{4, 0, 417, 1, 2, 0};
    EXPECT_EQ(kavomad2x_stream_set_carry(h.s, &tiny), KAVOMAD2X_BAD_ARGUMENT);
}

// Feed, next, finish: NEED_DATA until a window is held, the steps, END once
// after finish, and then a new stream whose offsets go on.
TEST(StreamFace, PullProtocol) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");  // 49 frames of 576 bytes
    stream_handle h;
    std::size_t taken = 0;
    // 100 bytes are all taken, but they are too few to decode from, and the feed says so itself
    // before the pull does.
    EXPECT_EQ(kavomad2x_stream_feed(h.s, data.data(), 100, &taken), KAVOMAD2X_NEED_DATA);
    EXPECT_EQ(taken, 100u);
    kavomad2x_stream_frame f = blank_frame();
    EXPECT_EQ(kavomad2x_stream_next(h.s, &f, nullptr, 0), KAVOMAD2X_NEED_DATA);
    EXPECT_EQ(kavomad2x_stream_feed(h.s, data.data() + 100, data.size() - 100, &taken), KAVOMAD2X_OK);
    // The stream buffers two windows and already holds the 100 bytes fed first, so that much less
    // fits now.
    EXPECT_EQ(taken, 2 * KAVOMAD2X_STREAM_WINDOW - 100);  // as much as the buffer holds

    // the PCM copied is the PCM pointed to, and the copy stays in its room
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES + 8, 0x5A5A);
    // The room passed is 8 values smaller than the vector. Those last 8 keep their fill pattern
    // unless the copy runs past the room it was given.
    ASSERT_EQ(kavomad2x_stream_next(h.s, &f, pcm.data(), KAVOMAD2X_MAX_FRAME_SAMPLES), KAVOMAD2X_OK);
    EXPECT_EQ(f.kind, KAVOMAD2X_STEP_FRAME);
    EXPECT_EQ(f.offset, 0u);
    EXPECT_EQ(f.length, 576u);
    EXPECT_EQ(f.samples_per_channel, 1152);
    const std::size_t n = static_cast<std::size_t>(f.samples_per_channel * f.channels);
    ASSERT_NE(kavomad2x_stream_pcm(h.s), nullptr);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n), kavomad2x_stream_pcm(h.s)));
    EXPECT_TRUE(std::all_of(pcm.end() - 8, pcm.end(), [](std::int16_t v) { return v == 0x5A5A; }));

    // finish: the rest, END once; feeding before END takes nothing
    std::size_t fed = static_cast<std::size_t>(kavomad2x_stream_bytes_fed(h.s));
    EXPECT_EQ(kavomad2x_stream_finish(h.s), KAVOMAD2X_OK);
    // Between finish and END a feed is answered with END and takes nothing, so bytes of a new
    // stream cannot join the tail of the old one.
    EXPECT_EQ(kavomad2x_stream_feed(h.s, data.data(), data.size(), &taken), KAVOMAD2X_END);
    EXPECT_EQ(taken, 0u);
    // Starts at one because the first frame was already pulled above.
    std::size_t frames = 1, truncated = 0;
    // The call that ends this loop consumes the END, which is why the next call below answers
    // NEED_DATA.
    while (kavomad2x_stream_next(h.s, &f, nullptr, 0) == KAVOMAD2X_OK) {
        frames += f.kind == KAVOMAD2X_STEP_FRAME;
        truncated += f.kind == KAVOMAD2X_STEP_TRUNCATED;
    }
    // The buffer filled up in the middle of a frame. The whole frames are the integer quotient,
    // and the remainder is the single truncated step.
    EXPECT_EQ(frames, fed / 576);  // and the frame the input cut
    EXPECT_EQ(truncated, 1u);
    EXPECT_EQ(kavomad2x_stream_next(h.s, &f, nullptr, 0), KAVOMAD2X_NEED_DATA);
    // a new stream: its offsets follow the bytes fed before
    const std::vector<step> again = byte_stream_steps(h.s, data);
    ASSERT_EQ(again.size(), 49u);
    // The refused feed did not count towards the bytes fed, so the new stream's first frame lies
    // exactly at the old total.
    EXPECT_EQ(again[0].f.offset, fed);
}

// The framed form gives the byte stream's frames, concealment and counters,
// frame by frame, without holding anything back.
TEST(StreamFace, FramedFormEqualsTheByteStream) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    // A frame's CRC word follows its four header bytes, so byte 5 is the word's second half; for
    // frame 10 that is byte 5765 of the file. Frame 0 has nothing before it to repeat, and frames
    // 10 and 11 are two concealed frames in a row.
    for (std::size_t k : {0u, 10u, 11u}) data[576 * k + 5] ^= 0x01;  // CRC words damaged
    for (const std::int32_t how : {KAVOMAD2X_CONCEAL_REPEAT, KAVOMAD2X_CONCEAL_SILENCE}) {
        kavomad2x_stream_options o;
        kavomad2x_stream_default_options(&o);
        o.concealment = how;
        o.crc = KAVOMAD2X_CRC_CHECK;  // (the first frame's damage would hold it for the adaptive policy)
        stream_handle fed(&o), framed(&o);
        const std::vector<step> want = byte_stream_steps(fed.s, data);
        ASSERT_EQ(want.size(), 49u);
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Both sides start from the same poisoned record, so padding bytes do not make the
            // byte comparison below fail by chance.
            kavomad2x_stream_frame f = blank_frame();
            // No buffer is passed: the samples are read through the stream's own pointer below,
            // before the next call can replace them.
            ASSERT_EQ(kavomad2x_stream_decode_frame(framed.s, data.data() + 576 * i, 576, &f, nullptr, 0),
                      KAVOMAD2X_OK);
            EXPECT_EQ(std::memcmp(&f, &want[i].f, sizeof f), 0) << i;
            // The comparison reads as many values as the wanted step has, without knowing how many
            // the pointer offers. It relies on the records just compared being equal.
            EXPECT_TRUE(std::equal(want[i].pcm.begin(), want[i].pcm.end(), kavomad2x_stream_pcm(framed.s))) << i;
        }
        StreamStats a, b;
        kavomad2x_stream_get_stats(fed.s, &a);
        kavomad2x_stream_get_stats(framed.s, &b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        // Guards against two records that are equal only because neither counted anything: frames
        // 0, 10 and 11 make three.
        EXPECT_EQ(b.crc_concealed, 3u);
    }
    // what a parser should not deliver: no sync word, a frame cut short
    stream_handle h;
    kavomad2x_stream_frame f = blank_frame();
    const std::uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Undecodable input is not an argument error in this form. The call succeeds, and the kind of
    // the step says what was wrong.
    ASSERT_EQ(kavomad2x_stream_decode_frame(h.s, junk, sizeof junk, &f, nullptr, 0), KAVOMAD2X_OK);
    EXPECT_EQ(f.kind, KAVOMAD2X_STEP_NO_SYNC);
    ASSERT_EQ(kavomad2x_stream_decode_frame(h.s, data.data(), 300, &f, nullptr, 0), KAVOMAD2X_OK);
    EXPECT_EQ(f.kind, KAVOMAD2X_STEP_TRUNCATED);
    // The 8 bytes of junk count as input too, so this frame starts at offset 8 although it is the
    // first one with a header.
    EXPECT_EQ(f.offset, 8u);
    EXPECT_EQ(kavomad2x_stream_pcm(h.s), nullptr);
    // nor is the framed form mixed with input held
    std::size_t taken = 0;
    // Ten bytes left waiting in the pull form are enough for the framed call to be refused.
    kavomad2x_stream_feed(h.s, data.data(), 10, &taken);
    EXPECT_EQ(kavomad2x_stream_decode_frame(h.s, data.data(), 576, &f, nullptr, 0), KAVOMAD2X_BAD_ARGUMENT);
}

// Arithmetic on the counters walks the whole record (a counter added later
// is not left out of a difference).
TEST(StreamFace, CounterDifferenceCoversEveryCounter) {
    kavomad2x_stream_stats a = stream::zero_stats(), b = stream::zero_stats();
    // The counters are walked as one array from the first field, which works only while they are
    // 64-bit fields lying next to each other.
    std::uint64_t* x = &a.frames_layer1;
    std::uint64_t* y = &b.frames_layer1;
    for (std::size_t i = 0; i < stream::counter_count; ++i) {
        // Counter 5, for example, holds 1005 in one record and 5 in the other, and must come out
        // as 1000. If it were copied and not subtracted it would stay 1005.
        x[i] = 1000 + i;
        y[i] = i;
    }
    const kavomad2x_stream_stats d = stream::difference(a, b);
    const std::uint64_t* z = &d.frames_layer1;
    for (std::size_t i = 0; i < stream::counter_count; ++i) EXPECT_EQ(z[i], 1000u) << i;
    // Ties the count to the fields: `frames_lost` has to be the last counter the walk reaches. A
    // counter placed after it fails here once the count includes it.
    EXPECT_EQ(&d.frames_lost - &d.frames_layer1 + 1, static_cast<std::ptrdiff_t>(stream::counter_count));
}

// Seeking with hostile ranges and a source that claims more than it was
// asked for: defined outcomes inside the range.
std::size_t KAVOMAD2X_CALL boasting_read(void* user, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    // The source's user pointer is the vector itself. The calls below that pass null for it must
    // therefore be refused before anything is read.
    const auto& data = *static_cast<const std::vector<std::uint8_t>*>(user);
    // Past the end the output is left untouched, yet the return value still claims bytes.
    if (offset < data.size()) {
        const auto at = static_cast<std::size_t>(offset);  // below data.size()
        std::memcpy(out, data.data() + at, std::min<std::size_t>(size, data.size() - at));
    }
    // Claims 1000 bytes more than there was room for, so a caller that believes the number would
    // run beyond its buffer and its range.
    return size + 1000;
}

TEST(SeekFace, HostileRangesAndSources) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl12.bit");
    kavomad2x_seek* s = nullptr;
    EXPECT_EQ(kavomad2x_seek_create(nullptr, nullptr, nullptr, 0, 0, 0, 0, &s), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_seek_create(nullptr, boasting_read, nullptr, 0, 0, 0, 2, &s), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    struct range {
        std::uint64_t begin, end;
        std::uint64_t frames;  // the range holds
    };
    // A begin beyond the end is an empty range and not an error. The last range covers bytes 576
    // to 1728, which is the second and third frames.
    const range ranges[] = {{0, UINT64_MAX, 49}, {UINT64_MAX, 0, 0}, {5000, 100, 0}, {576, 576 * 3, 2}};
    for (const range& r : ranges) {
        for (std::int32_t positioning : {KAVOMAD2X_POSITION_COMPUTED, KAVOMAD2X_POSITION_INDEX}) {
            ASSERT_EQ(kavomad2x_seek_create(nullptr, boasting_read, const_cast<std::vector<std::uint8_t>*>(&data),
                                            data.size(), r.begin, r.end, positioning, &s),
                      KAVOMAD2X_OK);
            kavomad2x_seek_place place{sizeof place, 0, 0, 0, 0, 0};
            kavomad2x_seek_get_place(s, &place);
            // Whatever range was asked for, the place reported is ordered and lies within the
            // source, even for a begin at the largest 64-bit value.
            EXPECT_LE(place.begin, place.end);
            EXPECT_LE(place.end, data.size());
            kavomad2x_seek_scan_result scan{sizeof scan, 0, 0, 0, 0};
            ASSERT_EQ(kavomad2x_seek_scan(s, &scan), KAVOMAD2X_OK);
            EXPECT_EQ(scan.frames, r.frames);
            // A target beyond the end answers END and leaves the decoder usable: the next seek
            // must still succeed.
            EXPECT_EQ(kavomad2x_seek_to(s, UINT64_MAX), KAVOMAD2X_END);
            // Sample 1152 is the first of the second frame, so the range must hold at least two
            // frames.
            EXPECT_EQ(kavomad2x_seek_to(s, 1152), r.frames > 1 ? KAVOMAD2X_OK : KAVOMAD2X_END);
            kavomad2x_stream_frame f = blank_frame();
            std::uint64_t handed = 0;
            // The bound keeps a decoder that never reaches END from hanging the test; 49 frames
            // and their reads fit well within it.
            for (int steps = 0; steps < 100; ++steps) {
                const std::int32_t got = kavomad2x_seek_next(s, &f, nullptr, 0);
                if (got == KAVOMAD2X_END) break;
                // The seekable form reads only when told to. Whether the read brought anything is
                // learned from the next pull, which either goes on or answers END.
                if (got == KAVOMAD2X_NEED_DATA) {
                    kavomad2x_seek_read(s);
                    continue;
                }
                ASSERT_EQ(got, KAVOMAD2X_OK);
                // Offsets count from the beginning of the range and not of the source, hence the
                // comparison with the range's length.
                EXPECT_LE(f.offset + f.length, place.end - place.begin);
                handed += f.kind == KAVOMAD2X_STEP_FRAME;
            }
            // The seek passed over the first frame, so 48 of 49 are handed out, one of two, and
            // none from an empty range.
            EXPECT_EQ(handed, r.frames > 1 ? r.frames - 1 : 0);
            kavomad2x_seek_destroy(s);
        }
    }
}

TEST(PayloadFace, ArgumentsAreChecked) {
    kavomad2x_payload p{};
    EXPECT_EQ(kavomad2x_find_payload(boasting_read, nullptr, 0, &p), KAVOMAD2X_BAD_ARGUMENT);  // size 0
    p.size = sizeof p;
    EXPECT_EQ(kavomad2x_find_payload(nullptr, nullptr, 0, &p), KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_find_end_tags(boasting_read, nullptr, 0, 0, nullptr), KAVOMAD2X_BAD_ARGUMENT);
    const std::uint8_t id3[10] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0};
    // ID3v2 sizes carry seven bits in each byte, so the bytes 0, 0, 1, 0 mean 128. The tag's ten
    // header bytes are added, and ten more because flag 0x10 announces a footer: 148 in all.
    EXPECT_EQ(kavomad2x_id3v2_size(id3, sizeof id3), 128u + 10u + 10u);
    // One byte short of a whole tag header gives zero, as null does, and not a guess from the part
    // that is there.
    EXPECT_EQ(kavomad2x_id3v2_size(id3, 9), 0u);
    EXPECT_EQ(kavomad2x_id3v2_size(nullptr, 10), 0u);
}

}  // namespace
}  // namespace kavomad2::test
