// An exhausted heap when a Layer II frame needs its allocation table: the
// decode call reports STATUS_NO_MEMORY and leaves everything as it was.
//
// This program replaces the library's heap_allocate (a weak symbol on ELF)
// with one that fails on demand and counts its calls, so it is a program of
// its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kavomad2x.h"
#include "layer2/heap.hpp"
#include "support/audio_frames.hpp"

namespace {
// While this is true, heap_allocate hands out null. A test sets it just around the calls that must
// fail, because decode_all needs working memory for its Layer II reference output.
bool g_fail = false;
int g_calls = 0;
}  // namespace

namespace kavomad2::layer2 {
// The count goes up before the outcome is chosen, so refused requests count too: two failing
// decode calls leave g_calls at 2. A granted request gets zeroed memory from calloc.
void* heap_allocate(std::size_t size) noexcept {
    ++g_calls;
    return g_fail ? nullptr : std::calloc(1, size);
}
}  // namespace kavomad2::layer2

namespace kavomad2::test {
namespace {

class NoMemory : public ::testing::Test {
protected:
    // Both globals outlive a test, so each one starts from a heap that works and a count of 0.
    void SetUp() override { g_fail = false, g_calls = 0; }
    // An ASSERT that fails while g_fail is true leaves the test body at once; clearing the flag
    // here keeps the failing heap from reaching later code.
    void TearDown() override { g_fail = false; }
};

header_fields layer2_header(int bitrate_index, int mode) {
    header_fields h;
    h.layer = 2;
    h.bitrate_index = bitrate_index;
    h.sampling_frequency = 0;  // 44.1 kHz: 160 kbit/s stereo is table 0, 192 table 1
    h.mode = mode;
    return h;
}

// The seed shifts allocations, scale indexes and codes, so frames with different seeds carry
// different samples and a mix-up between them shows in the PCM. For ch 0, sb 0, seed 1 the
// allocation is 1 + 1 % 3 = 2; it stays within 1 to 3, so the first eight subbands are always
// coded.
built_frame layer2_frame(const header_fields& h, int seed) {
    layer2_content c;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 8; ++sb) {
            c.alloc[ch][sb] = 1 + (sb + ch + seed) % 3;
            for (int p = 0; p < 3; ++p) c.scale[p][ch][sb] = 4 + sb + p + seed;
            for (int g = 0; g < 12; ++g) {
                // Values 0 to 2 are valid even for the smallest class, which has three levels, so
                // one formula serves whichever allocation was picked above.
                for (int s = 0; s < 3; ++s) c.codes[g][s][ch][sb] = (g + 2 * s + sb + seed) % 3;
            }
        }
    }
    return build_layer2(h, c);
}

built_frame layer1_frame() {
    header_fields h;
    h.layer = 1;
    h.bitrate_index = 12;
    h.sampling_frequency = 0;
    layer1_content c;
    // Allocation 3 means 4-bit codes in Layer I, so the codes 0 to 11 written below fit and stay
    // clear of the all-ones code 15.
    c.alloc[0][0] = c.alloc[1][0] = 3;
    for (int s = 0; s < 12; ++s) c.codes[s][0][0] = c.codes[s][1][0] = s;
    return build_layer1(h, c);
}

// One call that must fail for want of memory without a trace.
void expect_no_memory(test_decoder& d, const std::vector<std::uint8_t>& data, std::size_t at,
                      const decoder_state& before) {
    // The buffer is filled with a known pattern first, so a write by the failing call can be seen
    // even if it stores silence.
    auto out = poisoned_output();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const decode_io io = d.call(data, at, out.data());
    // Both captures end before the first expectation. Otherwise the test's own failure messages
    // would be swallowed with the decoder's output, and the next call of this helper could not
    // start a capture.
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(io.status, STATUS_NO_MEMORY);
    EXPECT_EQ(io.output_bytes, 0);
    EXPECT_EQ(io.bits_used, 0);
    // The input pointer must still name the same frame, which lets the caller repeat the call at
    // the same offset.
    EXPECT_EQ(io.input, data.data() + at);
    EXPECT_TRUE(all_poison(out)) << "the output was written";
    EXPECT_EQ(printed, "");
    EXPECT_EQ(d.state->alloc_table, nullptr);
    // A null table goes with number -1. No real table has that number, so the next Layer II frame
    // asks for memory again instead of using a table that is not there.
    EXPECT_EQ(d.state->alloc_table_number, -1);
    EXPECT_TRUE(same_history(*d.state, before)) << "the synthesis history moved";
}

TEST_F(NoMemory, FirstLayer2FrameFailsThenDecodesOnceMemoryReturns) {
    const auto h = layer2_header(9, 0);
    const auto data = stream_of({layer2_frame(h, 1), layer2_frame(h, 2)});
    // The reference comes from an undisturbed decode of the same stream, made while the heap still
    // works.
    const auto fresh = decode_all(data);
    ASSERT_EQ(fresh.size(), 2u);
    // decode_all went through the counting allocator as well, so its requests are taken out before
    // the real count starts.
    g_calls = 0;

    test_decoder d;
    const decoder_state initial = *d.state;
    g_fail = true;
    expect_no_memory(d, data, 0, initial);
    expect_no_memory(d, data, 0, initial);  // every call tries again
    EXPECT_EQ(g_calls, 2);

    g_fail = false;
    auto out = poisoned_output();
    decode_io io = d.call(data, 0, out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_NE(d.state->alloc_table, nullptr);
    EXPECT_EQ(d.state->alloc_table_number, 0);
    EXPECT_TRUE(std::equal(fresh[0].begin(), fresh[0].end(), out.begin()));
    // The second frame starts where the first call left io.input, so this also checks that the
    // successful retry moved on by one whole frame.
    io = d.call(data, static_cast<std::size_t>(io.input - data.data()), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_TRUE(std::equal(fresh[1].begin(), fresh[1].end(), out.begin()));
    // Two refused requests and one granted. The second frame uses the same table number and adds
    // none.
    EXPECT_EQ(g_calls, 3);
}

TEST_F(NoMemory, FailureAtAChangeOfTableReleasesTheOldTable) {
    const built_frame a = layer2_frame(layer2_header(9, 0), 1);   // table 0
    const built_frame b = layer2_frame(layer2_header(10, 0), 2);  // table 1
    const auto data = stream_of({a, b});
    const auto fresh = decode_all(data);
    ASSERT_EQ(fresh.size(), 2u);

    test_decoder d;
    auto out = poisoned_output();
    ASSERT_EQ(d.call(data, 0, out.data()).status, STATUS_OK);
    ASSERT_EQ(d.state->alloc_table_number, 0);
    // Copied after frame a, so expect_no_memory compares with the history that frame left behind
    // and not with that of a new decoder.
    const decoder_state after_a = *d.state;
    g_fail = true;
    // The helper expects a null table and number -1 here too, although table 0 was loaded before:
    // a failed change does not fall back to the old table.
    expect_no_memory(d, data, a.bytes.size(), after_a);
    g_fail = false;
    const decode_io io = d.call(data, a.bytes.size(), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_EQ(d.state->alloc_table_number, 1);
    // The synthesis history runs from frame to frame, so b matches the uninterrupted decode only
    // if the failing call left a's history alone.
    EXPECT_TRUE(std::equal(fresh[1].begin(), fresh[1].end(), out.begin()))
        << "the frame after the failure did not decode as if it had not happened";
}

TEST_F(NoMemory, TableIsAllocatedOnlyWhenItsNumberChanges) {
    const built_frame t0 = layer2_frame(layer2_header(9, 0), 1), t1 = layer2_frame(layer2_header(10, 0), 2),
                      l1 = layer1_frame();
    // 0, I, 0, 1, 1, I, 0: allocations at the first frame and at each change
    const auto data = stream_of({t0, l1, t0, t1, t1, l1, t0});
    test_decoder d;
    std::vector<std::int16_t> out(KAVOMAD2_MAX_FRAME_SAMPLES);
    std::size_t at = 0;
    std::vector<int> calls_after;
    for (int f = 0; f < 7; ++f) {
        const decode_io io = d.call(data, at, out.data());
        ASSERT_EQ(io.status, STATUS_OK) << "frame " << f;
        calls_after.push_back(g_calls);
        at = static_cast<std::size_t>(io.input - data.data());
    }
    EXPECT_EQ(calls_after, (std::vector<int>{1, 1, 1, 2, 2, 2, 3}));
}

TEST_F(NoMemory, Layer1FramesNeedNoMemory) {
    // The heap fails from the start, so a single request would either stop the decode or show in
    // g_calls.
    g_fail = true;
    const auto data = stream_of({layer1_frame(), layer1_frame()});
    const auto frames = decode_all(data);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(g_calls, 0);
}

// The extended decoder holds no heap block at all: its tables are the
// compile-time expansions, whatever the tables its frames switch between.
TEST_F(NoMemory, TheExtendedDecoderNeverAllocates) {
    g_fail = true;
    const built_frame t0 = layer2_frame(layer2_header(9, 0), 1), t1 = layer2_frame(layer2_header(10, 0), 2),
                      t2 = layer2_frame(layer2_header(6, 0), 3), l1 = layer1_frame();
    const auto data = stream_of({t0, l1, t1, t2, t0, t1}, 0);
    kavomad2x_state st;
    kavomad2x_init(&st);
    std::vector<std::int16_t> out(KAVOMAD2X_MAX_FRAME_SAMPLES);
    kavomad2x_result r;
    int frames = 0;
    // r.next is set by the decode call in the body before the loop adds it, so each pass starts at
    // the frame after the last one.
    for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(r.next)) {
        ASSERT_EQ(kavomad2x_decode(&st, nullptr, data.data() + at, data.size() - at, out.data(), out.size(), &r),
                  KAVOMAD2X_OK)
            << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    // The frames ask for four changes of table after the first, yet the counting allocator is not
    // reached once.
    EXPECT_EQ(g_calls, 0);
}

}  // namespace
}  // namespace kavomad2::test
