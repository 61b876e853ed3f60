// The damaged and corner-case streams of the extra vectors, each stepped
// through by a host loop that skips one byte after a header fault or a
// side-information error; and the ending of l2-fl11, whose last frame is one
// byte short of its rounded length.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/driver_harness.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

struct extra_case {
    const char* name;
    std::function<void(const host_run&)> check;
};

void PrintTo(const extra_case& c, std::ostream* os) { *os << c.name; }

std::string summary(const host_run& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "calls %zu, ok %d (crc skips %d), header faults %d (flags 0x%x), side-info errors %d, end %d at %zu",
                  r.statuses.size(), r.frames_ok, r.crc_skips, r.header_faults, r.header_flags, r.side_info_errors,
                  r.final_status, r.final_offset);
    return buf;
}

// Streams of whole frames that an MPEG-1 decoder reads as good frames: the
// MPEG-2 multichannel extension and its damage (tca*, dynx*, prediction,
// ILL2_scf63, ILL2_wrongcrc, ...) lie in what is to it ancillary data.
void decodes_every_frame(const host_run& r, int frames, std::size_t end) {
    EXPECT_EQ(r.frames_ok, frames);
    EXPECT_EQ(r.crc_skips, 0);
    EXPECT_EQ(r.header_faults + r.side_info_errors, 0);
    EXPECT_EQ(r.final_offset, end);
    for (const bool w : r.output_written) EXPECT_TRUE(w);
}
auto single(std::size_t bytes) {
    return [bytes](const host_run& r) { decodes_every_frame(r, 1, bytes); };
}

const extra_case kExtraCases[] = {
    {"ILL2_center2", single(1152)},
    {"ILL2_dual", single(1152)},
    {"ILL2_dynx22", single(1152)},
    {"ILL2_dynx31", single(1152)},
    {"ILL2_dynx32", single(1152)},
    {"ILL2_ext_switching", [](const host_run& r) { decodes_every_frame(r, 9, 10368); }},
    {"ILL2_layer1", [](const host_run& r) { decodes_every_frame(r, 3, 1256); }},
    {"ILL2_layer3",
     [](const host_run& r) {
         EXPECT_EQ(r.frames_ok, 0);
         EXPECT_EQ(r.statuses.front() & HDR_ERR_LAYER, HDR_ERR_LAYER);
         EXPECT_GT(r.header_faults, 0);
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
     }},
    {"ILL2_mono", single(576)},
    {"ILL2_multilingual", single(1152)},
    {"ILL2_overalloc1", single(480)},
    {"ILL2_overalloc2",
     [](const host_run& r) {
         // one frame, then 145 bytes without a sync word
         EXPECT_EQ(r.frames_ok, 1);
         EXPECT_TRUE(r.output_written.front());
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
         EXPECT_EQ(r.final_offset, 1152u);
     }},
    {"ILL2_prediction", single(1152)},
    {"ILL2_samples", single(1152)},
    {"ILL2_scf63", single(1152)},
    {"ILL2_tca21", single(1152)},
    {"ILL2_tca30", single(1152)},
    {"ILL2_tca30_PC", single(1152)},
    {"ILL2_tca31_PC", single(1152)},
    {"ILL2_tca31_mtx0", single(1152)},
    {"ILL2_tca31_mtx2", single(1152)},
    {"ILL2_tca32_PC", single(1152)},
    {"ILL2_wrongcrc", single(1152)},
    {"ILL4_ext_id1", single(1152)},
    {"ILL4_sync", single(1152)},
    {"ILL4_wrong_length1", single(1152)},
    {"ILL4_wrong_length2", single(1152)},
    {"ILL4_wrongcrc", single(1152)},
    // Free format: a Layer I stream whose CRC words were made for bitrate index
    // 12, and a Layer II stream read against table 3 (bitrate per channel 0 at
    // 32 kHz) where its frames were coded with another: every frame the host
    // meets is consumed on a CRC mismatch, without output.
    {"l2-nonstandard-fl1_fl2_ff",
     [](const host_run& r) {
         EXPECT_GT(r.frames_ok, 0);
         EXPECT_EQ(r.crc_skips, r.frames_ok);
         EXPECT_EQ(r.statuses.front(), STATUS_OK);
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
     }},
    {"l2-nonstandard-free_format",
     [](const host_run& r) {
         EXPECT_GT(r.frames_ok, 0);
         EXPECT_EQ(r.crc_skips, r.frames_ok);
         EXPECT_GT(r.side_info_errors, 0) << "some frames give a scale factor index 63 in the wrong layout";
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
     }},
    // MPEG-2 low sampling rates: id 0 in every real header
    {"l2-nonstandard-test32-size",
     [](const host_run& r) {
         EXPECT_EQ(r.statuses.front(), HDR_ERR_ID);
         EXPECT_GT(r.header_faults, r.frames_ok * 100);
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
     }},
    {"l2-test32",
     [](const host_run& r) {
         EXPECT_EQ(r.statuses.front(), HDR_ERR_ID);
         EXPECT_GT(r.header_faults, r.frames_ok * 100);
         EXPECT_EQ(r.final_status, STATUS_NO_SYNC);
     }},
};

class ExtraStream : public ::testing::TestWithParam<extra_case> {};

TEST_P(ExtraStream, TerminatesInBoundsWithPlausibleOutcomes) {
    KAVOMAD2_REQUIRE_VECTORS();
    const extra_case& c = GetParam();
    const auto data = read_file(vectors_dir() / "extra" / (std::string(c.name) + ".bit"));
    ASSERT_FALSE(data.empty()) << c.name;
    const exact_input in(data);
    const host_run r = run_host(in);
    std::printf("[ extra ] %s (%zu bytes): %s\n", c.name, data.size(), summary(r).c_str());
    if (c.check) c.check(r);
}

INSTANTIATE_TEST_SUITE_P(Extra, ExtraStream, ::testing::ValuesIn(kExtraCases), [](const auto& param_info) {
    std::string s = param_info.param.name;
    for (char& ch : s) {
        if (ch == '-') ch = '_';
    }
    return s;
});

// The two frames differ only in bytes the MPEG-1 decoder never reads.
TEST(ExtraStreams, Scf63AndWrongCrcDifferOnlyInAncillaryData) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto a = read_file(vectors_dir() / "extra" / "ILL2_scf63.bit");
    const auto b = read_file(vectors_dir() / "extra" / "ILL2_wrongcrc.bit");
    ASSERT_EQ(a.size(), b.size());
    std::size_t first_difference = 0;
    while (first_difference < a.size() && a[first_difference] == b[first_difference]) ++first_difference;
    ASSERT_LT(first_difference, a.size());
    const exact_input ia(a), ib(b);
    decoder da, db;
    const poisoned_call ca = da.call(ia), cb = db.call(ib);
    ASSERT_EQ(ca.io.status, STATUS_OK);
    ASSERT_EQ(cb.io.status, STATUS_OK);
    EXPECT_EQ(da.header.crc_present, 1);
    EXPECT_LE(ca.io.bits_used, static_cast<std::int32_t>(first_difference * 8));
    EXPECT_EQ(ca.io.bits_used, cb.io.bits_used);
    EXPECT_EQ(ca.out, cb.out);
}

TEST(ExtraStreams, Layer3HeaderIsRejectedAndKept) {
    KAVOMAD2_REQUIRE_VECTORS();
    const exact_input in(read_file(vectors_dir() / "extra" / "ILL2_layer3.bit"));
    decoder d;
    const poisoned_call c = d.call(in);
    EXPECT_EQ(c.io.status & HDR_ERR_LAYER, HDR_ERR_LAYER);
    EXPECT_EQ(d.header.layer, 3);
    EXPECT_EQ(c.io.input, in.data());
    EXPECT_EQ(c.io.output_bytes, 0);
    EXPECT_EQ(c.io.bits_used, 0);
}

// l2-fl11 ends with a frame that lies wholly in the file but one byte short of
// its rounded length: the call reports STATUS_NEED_DATA with input at that
// frame's sync word, and one more byte of input lets it decode.
TEST(IsoEnding, Fl11LastFrameNeedsOneMoreByte) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto data = read_file(vectors_dir() / "iso" / "l2-fl11.bit");
    const exact_input in(data);
    const host_run r = run_host(in);
    EXPECT_EQ(r.frames_ok, 48);
    EXPECT_EQ(r.crc_skips, 0);
    EXPECT_EQ(r.header_faults + r.side_info_errors, 0);
    ASSERT_EQ(r.final_status, STATUS_NEED_DATA);
    EXPECT_EQ(r.final_offset, 30094u);
    EXPECT_EQ(r.bits_used.back(), 0);

    decoder d;
    const poisoned_call last = d.call(in, 30094);
    EXPECT_EQ(last.io.status, STATUS_NEED_DATA);
    EXPECT_EQ(last.io.input, in.data() + 30094);
    EXPECT_EQ(last.io.output_bytes, 0);
    EXPECT_EQ(last.io.bits_used, 0);
    EXPECT_EQ(d.header.layer, 2) << "the header of the last frame is in the record";
    const std::int32_t rest = static_cast<std::int32_t>(data.size() - 30094);

    auto longer = data;
    longer.push_back(0);
    const exact_input in2(longer);
    const host_run r2 = run_host(in2);
    EXPECT_EQ(r2.frames_ok, 49);
    ASSERT_EQ(r2.offsets.size(), 50u);
    EXPECT_EQ(r2.offsets[48], 30094u);
    EXPECT_EQ(r2.statuses[48], STATUS_OK);
    EXPECT_TRUE(r2.output_written[48]);
    EXPECT_LE(r2.bits_used[48], rest * 8) << "the frame's audio data lies in the file";
    EXPECT_EQ(r2.offsets[49], data.size()) << "input advanced by the frame's 626 bytes";
    EXPECT_EQ(r2.final_status, STATUS_NO_SYNC) << "the appended byte alone";
}

}  // namespace
}  // namespace kavomad2::test
