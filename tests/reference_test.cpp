// The double-precision reference decoder (support/reference_decoder.hpp)
// checked against the standard's facts and the ISO reference PCM, and the
// library's precise 16-bit output checked against it: correctly rounded
// (within 0.505 LSB), and equal bit for bit to the single-precision model
// (support/precise_model.hpp) that the accuracy harness varies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kavomad2.hpp"
#include "support/precise_model.hpp"
#include "support/reference_decoder.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

namespace ref = kavomad2::reference;

const ref::tables& shared_tables() {
    static const ref::tables t = ref::load_tables(KAVOMAD2_TABLES_DIR);
    return t;
}

// The tables live beside the conformance vectors, outside the source tree.
#define KAVOMAD2_NEED_TABLES()                                                                          \
    if (!std::filesystem::exists(std::filesystem::path(KAVOMAD2_TABLES_DIR) / "layer2_allocation.txt")) \
    GTEST_SKIP() << "no tables in " KAVOMAD2_TABLES_DIR

TEST(ReferenceTables, AllocationTablesAndWindowAsTheStandardHasThem) {
    KAVOMAD2_NEED_TABLES();
    const ref::tables& t = shared_tables();
    const int sblimits[5] = {27, 30, 8, 12, 30};
    for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(t.layer2[n].sblimit, sblimits[n]) << "table " << n;
    EXPECT_EQ(t.layer2[0].nbal[10], 4);
    EXPECT_EQ(t.layer2[0].nbal[11], 3);
    EXPECT_EQ(t.layer2[1].nbal[29], 2);
    EXPECT_EQ(t.layer2[0].levels[0][15], 65535u);
    EXPECT_EQ(t.layer2[0].levels[3][4], 9u);
    EXPECT_EQ(t.layer2[2].levels[0][15], 32767u);
    EXPECT_EQ(t.layer2[4].levels[11][3], 9u);
    EXPECT_DOUBLE_EQ(t.window[1], -0.000015259);
    EXPECT_DOUBLE_EQ(t.window[64], 0.003250122);
    EXPECT_DOUBLE_EQ(t.window[256], 1.144989014);
}

// C (s''' + D) places the L levels symmetrically about 0, 2/L apart: level
// index u gives (2u - L + 1) / L, times the scale factor 2^(1 - i/3).
TEST(ReferenceRequantization, LevelsSymmetricAboutZeroTimesTheScaleFactor) {
    struct row {
        std::uint32_t levels, index;
        int scale;
    };
    const row rows[] = {{3, 0, 0},   {3, 2, 0},     {5, 1, 0},          {7, 6, 1},          {9, 8, 2},     {15, 0, 20},
                        {31, 15, 3}, {65535, 0, 0}, {65535, 65534, 62}, {32767, 16383, 21}, {127, 100, 40}};
    for (const row& r : rows) {
        ref::coded c;
        c.levels = r.levels;
        c.width = static_cast<std::uint8_t>(std::ceil(std::log2(static_cast<double>(r.levels))));
        c.index = r.index;
        c.scale = static_cast<std::uint8_t>(r.scale);
        const double level = (2.0 * r.index - r.levels + 1.0) / r.levels;
        EXPECT_NEAR(ref::requantize(c), level * std::pow(2.0, 1.0 - r.scale / 3.0), 1e-15)
            << r.levels << " levels, index " << r.index << ", scale " << r.scale;
    }
    ref::coded silent;
    silent.levels = 3;
    silent.width = 2;
    silent.index = 2;
    silent.scale = 63;
    EXPECT_EQ(ref::requantize(silent), 0.0);
}

// An impulse in subband 0 gives the window (times the cosines of row 0) in
// order: the first set's sample j is V[j] D[j] = cos((16 + j) pi / 64) D[j].
TEST(ReferenceSynthesis, FirstSetIsTheMatrixedImpulseThroughTheWindowsFirstTaps) {
    KAVOMAD2_NEED_TABLES();
    const ref::tables& t = shared_tables();
    ref::synthesis filter(t.window);
    std::array<double, 32> x{};
    x[0] = 1.0;
    std::array<double, 32> out{};
    filter.run(x, out);
    for (int j = 0; j < 32; ++j) {
        const double want = std::cos((16 + j) * 3.14159265358979323846 / 64) * t.window[static_cast<std::size_t>(j)];
        EXPECT_NEAR(out[static_cast<std::size_t>(j)], want, 1e-15) << j;
    }
}

// ---------------------------------------------------------------- the ISO streams

const char* const kIsoStreams[] = {"l1-fl1",  "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",  "l1-fl6",  "l1-fl7", "l1-fl8",
                                   "l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

std::vector<std::int16_t> read_pcm16(const std::filesystem::path& p) {
    const std::vector<std::uint8_t> b = read_file(p);
    std::vector<std::int16_t> out(b.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    return out;
}

// The library's precise 16-bit output, as the tool decodes (StreamDecoder).
std::vector<std::int16_t> library_pcm(const std::vector<std::uint8_t>& data) {
    StreamDecoder dec;
    std::vector<std::int16_t> out;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status == STATUS_OK) out.insert(out.end(), f.pcm.begin(), f.pcm.end());
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return out;
}

std::int16_t round16(double y) {
    const double v = std::nearbyint(y * 32768.0);
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

class ReferenceIso : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceIso, FullAccuracyAgainstTheIsoPcmAndTheLibraryCorrectlyRoundedAgainstIt) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string name = GetParam();
    const std::vector<std::uint8_t> data = read_file(vectors_dir() / "iso" / (name + ".bit"));
    const ref::parsed_stream parsed = ref::parse(data, shared_tables());
    const ref::pcm y = ref::decode(parsed, shared_tables());
    ASSERT_FALSE(y.samples.empty());

    // rounded to 16 bits: the ISO/IEC 11172-4 full-accuracy class over the
    // common length (the ISO files run on past the decoded length)
    const std::vector<std::int16_t> iso = read_pcm16(vectors_dir() / "iso" / (name + ".pcm"));
    const std::size_t n = std::min(iso.size(), y.samples.size());
    ASSERT_GT(n, y.samples.size() * 9 / 10);
    double sq = 0.0;
    int worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int e = round16(y.samples[i]) - iso[i];
        sq += static_cast<double>(e) * e;
        worst = std::max(worst, std::abs(e));
    }
    EXPECT_LT(std::sqrt(sq / static_cast<double>(n)), 1.0 / std::sqrt(12.0)) << name;
    EXPECT_LE(worst, 2) << name;

    // the library: as long, within 0.505 LSB of the ideal wherever that is in
    // range, and exactly what the single-precision model gives
    const std::vector<std::int16_t> lib = library_pcm(data);
    ASSERT_EQ(lib.size(), y.samples.size()) << name;
    const std::vector<double> sums = ref::model::decode_sums(parsed, shared_tables(), 0);
    ASSERT_EQ(sums.size(), lib.size());
    double lib_worst = 0.0;
    std::size_t model_mismatches = 0;
    for (std::size_t i = 0; i < lib.size(); ++i) {
        const double ideal = y.samples[i] * 32768.0;
        if (ideal < 32767.0 && ideal > -32768.0) lib_worst = std::max(lib_worst, std::abs(lib[i] - ideal));
        if (ref::model::to_pcm16(sums[i]) != lib[i] && model_mismatches++ == 0)
            ADD_FAILURE() << name << ": the model differs from the library first at sample " << i << ": "
                          << ref::model::to_pcm16(sums[i]) << " against " << lib[i];
    }
    EXPECT_LE(lib_worst, 0.505) << name;
    EXPECT_EQ(model_mismatches, 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Iso, ReferenceIso, ::testing::ValuesIn(kIsoStreams), [](const auto& param_info) {
    std::string s = param_info.param;
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
});

}  // namespace
}  // namespace kavomad2::test
