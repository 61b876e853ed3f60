// The ISO/IEC 11172-4 conformance streams: exact PCM of every frame, and the
// closeness of the whole stream to a high-precision reference decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kavomad2.h"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

// Decodes each named ISO stream twice over, once per test. One test checks every frame's offset,
// byte count and PCM hash against the expected list, so it demands bit-exact output. The other
// joins all frames into one signal and bounds its error against reference PCM. The parameter is
// the stream's base name, from which both tests build their file paths.
class Conformance : public ::testing::TestWithParam<std::string> {};

// The result points into `all`, so the caller must keep that vector alive and unchanged; an
// unknown name gives null.
const expected_stream* find_stream(const std::vector<expected_stream>& all, const std::string& name) {
    for (const auto& s : all) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

TEST_P(Conformance, EveryFrameMatchesItsHash) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto all = expected_streams();
    const expected_stream* exp = find_stream(all, GetParam());
    ASSERT_NE(exp, nullptr);
    const auto data = read_file(vectors_dir() / "iso" / (GetParam() + ".bit"));
    const decoded_stream got = decode_stream(data);

    // Must stop here on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(got.frames.size(), exp->frames.size());
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        const auto& f = got.frames[i];
        ASSERT_EQ(got.offsets[i], exp->frames[i].offset) << "frame " << i + 1;
        ASSERT_EQ(static_cast<int>(f.size() * 2), exp->frames[i].output_bytes) << "frame " << i + 1;
        ASSERT_EQ(pcm_sha256_hex(f), exp->frames[i].sha256) << "first differing frame: " << i + 1;
    }
    EXPECT_EQ(got.final_status, exp->stop == "need_data" ? STATUS_NEED_DATA : STATUS_OK);
}

TEST_P(Conformance, CloseToHighPrecisionReference) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto dir = vectors_dir() / "iso";
    const decoded_stream got = decode_stream(read_file(dir / (GetParam() + ".bit")));
    const auto ref_bytes = read_file(dir / (GetParam() + ".pcm"));
    std::vector<std::int16_t> pcm;
    for (const auto& f : got.frames) pcm.insert(pcm.end(), f.begin(), f.end());
    ASSERT_FALSE(pcm.empty());

    // over the decoded length (the reference runs on past it, then zeros)
    const std::size_t n = std::min(pcm.size(), ref_bytes.size() / 2);
    double sum_sq = 0;
    int max_abs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The reference is little-endian 16-bit: bytes FE FF join to 0xFFFE, which the cast turns
        // into -2.
        const auto ref = static_cast<std::int16_t>(ref_bytes[2 * i] | (ref_bytes[2 * i + 1] << 8));
        const int d = pcm[i] - ref;
        // Widened before multiplying, because a difference of 65535 squared would overflow int.
        sum_sq += static_cast<double>(d) * d;
        max_abs = std::max(max_abs, std::abs(d));
    }
    const double rms = std::sqrt(sum_sq / static_cast<double>(n));
    // An exact match has RMS 0 and would divide by zero, so 999 stands in; an RMS of 1 LSB gives
    // about 90.3 dB.
    const double psnr = rms > 0 ? 20.0 * std::log10(32768.0 / rms) : 999.0;
    std::printf("[ accuracy ] %s: frames %zu, RMS %.3f LSB, max %d LSB, PSNR %.2f dB\n", GetParam().c_str(),
                got.frames.size(), rms, max_abs, psnr);
    // 70 dB allows an RMS error of about 10.4 LSB.
    EXPECT_GE(psnr, 70.0);
}

INSTANTIATE_TEST_SUITE_P(Iso, Conformance,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5", "l1-fl6", "l1-fl7",
                                           "l1-fl8", "l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15",
                                           "l2-fl16"),
                         [](const auto& param_info) {
                             // Test names may not contain a hyphen, so "l1-fl1" is shown as
                             // "l1_fl1"; the parameter itself keeps it for the file names.
                             std::string s = param_info.param;
                             for (char& c : s) {
                                 if (c == '-') c = '_';
                             }
                             return s;
                         });

}  // namespace
}  // namespace kavomad2::test
