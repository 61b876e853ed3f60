// The precise arithmetic through the extended decoder (kavomad2x.h,
// KAVOMAD2X_ARITHMETIC_PRECISE): the ISO streams give the precise path's
// committed hashes, and everything the extended decoder tolerates (index 63,
// the lower rates, free format) takes the precise path too, the same at every
// kernel level.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/decoder.hpp"
#include "dsp/dsp.hpp"
#include "kavomad2.hpp"
#include "kavomad2x.h"
#include "precise/state.hpp"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using bytes = std::vector<std::uint8_t>;

// Every frame of a stream through kavomad2x_decode, by the header's loop.
std::vector<std::vector<std::int16_t>> decode_x(const bytes& in, std::int32_t arithmetic,
                                                std::int32_t free_format_bytes = 0,
                                                std::uint32_t options_size = sizeof(kavomad2x_options)) {
    auto st = std::make_unique<kavomad2x_state>();
    kavomad2x_init(st.get());
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.size = options_size;
    opt.arithmetic = arithmetic;
    opt.free_format_bytes = free_format_bytes;
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    std::vector<std::vector<std::int16_t>> frames;
    kavomad2x_result r;
    for (std::size_t at = 0;;) {
        const std::int32_t s =
            kavomad2x_decode(st.get(), &opt, in.data() + at, in.size() - at, pcm.data(), pcm.size(), &r);
        if (s == KAVOMAD2X_OK) frames.emplace_back(pcm.begin(), pcm.begin() + r.samples_per_channel * r.channels);
        if (s == KAVOMAD2X_NO_SYNC || s == KAVOMAD2X_BAD_ARGUMENT) break;
        at += static_cast<std::size_t>(r.next);
    }
    return frames;
}

std::vector<std::int16_t> joined(const std::vector<std::vector<std::int16_t>>& frames) {
    std::vector<std::int16_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// A whole stream through the shared frame decoding with the extended profile
// and the precise history, at kernel level k.
std::vector<std::int16_t> decode_precise_at(const bytes& in, const dsp& k, std::int32_t free_format_bytes) {
    auto state = std::make_unique<decoder_state>();
    auto ps = std::make_unique<precise::precise_state>();
    frame_header header{};
    api::init(*state, &header);
    precise::reset(*ps);
    std::vector<alloc_entry> table(sizeof(api::table_block) / sizeof(alloc_entry));
    const api::profile p = api::extended_profile(
        api::kTolerateScale63 | api::kTolerateModeBitrate | api::kTolerateFreeFormat | api::kTolerateLsf, true,
        free_format_bytes, ps.get(), table.data());
    std::vector<std::int16_t> out, pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    for (std::size_t at = 0; at < in.size();) {
        api::frame_report r;
        api::decode_frame(in.data() + at, in.size() - at, 0, pcm.data(), 2 * pcm.size(), *state, p, k, r);
        if (r.outcome == api::frame_outcome::no_sync) break;
        if (r.outcome == api::frame_outcome::decoded) {
            out.insert(out.end(), pcm.begin(),
                       pcm.begin() + (header.mode == 3 ? 1 : 2) * (header.layer == 1 ? 384 : 1152));
            at += r.sync + static_cast<std::size_t>(r.length + r.padding);
        } else {
            at += r.sync + 1;
        }
    }
    return out;
}

const char* const kIsoStreams[] = {"l1-fl1",  "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",  "l1-fl6",  "l1-fl7", "l1-fl8",
                                   "l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

// The extended decoder's precise arithmetic is the precise path: every frame of
// every ISO stream as tests/fixtures/precise-pcm.txt has it.  (The fixtures
// follow the contract's framing, which stops before a last frame that lacks
// its padding slot; the extended decoder decodes that frame too: l2-fl11.)
TEST(ExtendedPrecise, IsoStreamsGiveThePrecisePathsHashes) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const char* name : kIsoStreams) {
        std::ifstream in(std::string(KAVOMAD2_TEST_FIXTURES) + "/precise-pcm.txt");
        std::vector<std::string> want;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(std::string(name) + " ", 0) == 0) want.push_back(line);
        }
        const auto frames =
            decode_x(read_file(vectors_dir() / "iso" / (std::string(name) + ".bit")), KAVOMAD2X_ARITHMETIC_PRECISE);
        ASSERT_EQ(frames.size(), want.size() + (std::string(name) == "l2-fl11" ? 1 : 0)) << name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            std::ostringstream line;
            line << name << " " << i + 1 << " " << pcm_sha256_hex(frames[i]);
            ASSERT_EQ(line.str(), want[i]) << "first differing frame";
        }
    }
}

// The stream layer's default is the precise arithmetic: every ISO stream fed
// in odd chunks gives the precise path's hashes.
TEST(ExtendedPrecise, StreamDecoderDefaultsToThePrecisePath) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::ifstream in(std::string(KAVOMAD2_TEST_FIXTURES) + "/precise-pcm.txt");
    std::vector<std::string> want, got;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') want.push_back(line);
    }
    for (const char* name : kIsoStreams) {
        const bytes data = read_file(vectors_dir() / "iso" / (std::string(name) + ".bit"));
        StreamDecoder dec;
        std::size_t frame = 0;
        auto on_frame = [&](const StreamFrame& f) {
            if (f.status != STATUS_OK) return;
            ++frame;
            std::ostringstream line;
            line << name << " " << frame << " " << pcm_sha256_hex(f.pcm);
            // (l2-fl11's last frame is beyond the fixture's contract framing)
            if (std::string(name) != "l2-fl11" || frame <= 48) got.push_back(line.str());
        };
        for (std::size_t at = 0; at < data.size(); at += 1000) {
            dec.feed(std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(1000, data.size() - at)),
                     on_frame);
        }
        dec.finish(on_frame);
    }
    EXPECT_EQ(got, want);
}

// The precise arithmetic is the default (of the filled record and of null
// options), and an options record of the first size (without `arithmetic`)
// decodes with the contract's whatever follows it.
TEST(ExtendedPrecise, PreciseIsTheDefaultAndTheFirstOptionsRecordTheContracts) {
    KAVOMAD2_REQUIRE_VECTORS();
    const bytes stream = read_file(vectors_dir() / "iso" / "l2-fl13.bit");
    const auto contract = joined(decode_x(stream, KAVOMAD2X_ARITHMETIC_CONTRACT));
    const auto precise = joined(decode_x(stream, KAVOMAD2X_ARITHMETIC_PRECISE));
    ASSERT_FALSE(contract.empty());
    EXPECT_NE(contract, precise);
    EXPECT_EQ(joined(decode_x(stream, KAVOMAD2X_ARITHMETIC_PRECISE, 0, 16)), contract);
    EXPECT_EQ(joined(decode_x(stream, 7, 0, 16)), contract);
    kavomad2x_options d;
    kavomad2x_default_options(&d);
    EXPECT_EQ(d.arithmetic, KAVOMAD2X_ARITHMETIC_PRECISE);
    EXPECT_EQ(d.size, 28u);
    // null options
    auto st = std::make_unique<kavomad2x_state>();
    kavomad2x_init(st.get());
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    kavomad2x_result r;
    ASSERT_EQ(kavomad2x_decode(st.get(), nullptr, stream.data(), stream.size(), pcm.data(), pcm.size(), &r),
              KAVOMAD2X_OK);
    const auto samples = static_cast<std::ptrdiff_t>(r.samples_per_channel * r.channels);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + samples, precise.begin()));
}

std::filesystem::path streams_dir() { return std::filesystem::path(KAVOMAD2_TEST_STREAMS_DIR); }

// Index 63, a lower rate and free format through the precise path: the same
// PCM at every kernel level and through the C interface, close to the 16-bit
// path's (the same frames, a few LSB apart) but not equal to it.
TEST(ExtendedPrecise, TolerancesTakeThePrecisePathAtEveryLevel) {
    struct fixture {
        const char* name;
        std::int32_t free_format_bytes;
    };
    for (const fixture& f :
         {fixture{"twolame-32000-mono-64-scf63.mp2", 0}, fixture{"twolame-24000-joint-96-lsf.mp2", 0},
          fixture{"twolame-48000-joint-192-free.mp2", 576}}) {
        const bytes data = read_file(streams_dir() / f.name);
        ASSERT_FALSE(data.empty()) << f.name;
        const auto precise = joined(decode_x(data, KAVOMAD2X_ARITHMETIC_PRECISE, f.free_format_bytes));
        const auto contract = joined(decode_x(data, KAVOMAD2X_ARITHMETIC_CONTRACT, f.free_format_bytes));
        ASSERT_EQ(precise.size(), contract.size()) << f.name;
        ASSERT_FALSE(precise.empty()) << f.name;
        EXPECT_NE(precise, contract) << f.name;
        double sum = 0;
        for (std::size_t i = 0; i < precise.size(); ++i) {
            const double e = static_cast<double>(precise[i]) - contract[i];
            sum += e * e;
        }
        EXPECT_LT(std::sqrt(sum / static_cast<double>(precise.size())), 16.0) << f.name;
        for (const simd::level l : simd::kAllLevels) {
            if (const dsp* k = dsp_for(l)) {
                EXPECT_EQ(decode_precise_at(data, *k, f.free_format_bytes), precise)
                    << f.name << " at level " << simd::level_name(l);
            }
        }
    }
}

// The lower-rate vector l2-test32 through the precise path: the full-accuracy
// bounds against its high-precision PCM (RMS below 2^-15 / sqrt(12) of full
// scale, no sample more than 2^-14 off).
TEST(ExtendedPrecise, LowerRateTest32AtFullAccuracy) {
    KAVOMAD2_REQUIRE_VECTORS();
    const bytes stream = read_file(vectors_dir() / "extra" / "l2-test32.bit");
    const bytes ref = read_file(vectors_dir() / "extra" / "l2-test32.pcm");
    const auto pcm = joined(decode_x(stream, KAVOMAD2X_ARITHMETIC_PRECISE));
    ASSERT_EQ(pcm.size() * 2, ref.size());
    double sum = 0;
    int max_abs = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const int d = pcm[i] - static_cast<std::int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
        sum += static_cast<double>(d) * d;
        max_abs = std::max(max_abs, std::abs(d));
    }
    const double rms = std::sqrt(sum / static_cast<double>(pcm.size()));
    std::printf("[ accuracy ] l2-test32 precise: RMS %.4f LSB, max %d LSB\n", rms, max_abs);
    EXPECT_LT(rms, 1.0 / std::sqrt(12.0));
    EXPECT_LE(max_abs, 2);
}

}  // namespace
}  // namespace kavomad2::test
