// The synthesis filterbank: tables built by Init, matrixing, windowing and the
// PCM layout of synthesize_set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kavomad2.h"
#include "support/vectors.hpp"
#include "synth/kernels.hpp"
#include "synth/matrix_lanes.hpp"
#include "synth/synthesize.hpp"
#include "synth/window_coefficients.hpp"

namespace kavomad2::test {
namespace {

using synth::matrix_width;

constexpr std::int16_t kPoisonSample = 0x5A5A;

class Synth : public ::testing::Test {
protected:
    void SetUp() override { KavoMPEGAudioDecode2Init(st.get(), &hdr); }
    void TearDown() override { KavoMPEGAudioDecode2Exit(st.get()); }

    // Scalar matrixing of x into a fresh 64-entry block.
    std::array<std::int16_t, 64> matrix(const std::array<std::int16_t, 32>& x, int sblimit) const {
        std::array<std::int16_t, 64> dest;
        dest.fill(0x1234);
        synth::matrix_set(x.data(), dest.data(), sblimit);
        return dest;
    }
    int T(int r, int k) const { return st->matrix_table16[r][k]; }

    std::unique_ptr<decoder_state> st = std::make_unique<decoder_state>();
    frame_header hdr{};
};

// ---- tables ----

TEST_F(Synth, MatrixTableTellingRows) {
    const std::map<int, std::array<int, 16>> rows = {
        {0,
         {-804, 2404, -3981, 5520, -7005, 8423, -9760, 11003, -12140, 13160, -14053, 14811, -15426, 15893, -16207,
          16364}},
        {1,
         {-1606, 4756, -7723, 10394, -12665, 14449, -15679, 16305, -16305, 15679, -14449, 12665, -10394, 7723, -4756,
          1606}},
        {3,
         {-3196, 9102, -13623, 16069, -16069, 13623, -9102, 3196, 3196, -9102, 13623, -16069, 16069, -13623, 9102,
          -3196}},
        {15,
         {-11585, 11585, 11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585,
          11585, -11585}},
        {30,
         {-16364, -16207, -15893, -15426, -14811, -14053, -13160, -12140, -11003, -9760, -8423, -7005, -5520, -3981,
          -2404, -804}},
        {31,
         {-16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384, -16384,
          -16384, -16384, -16384}},
    };
    for (const auto& [r, want] : rows) {
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(st->matrix_table[r][k], want[static_cast<std::size_t>(k)]) << r << "," << k;
    }
}

TEST_F(Synth, MatrixTableIsTheRoundedCosineWithExactPiAndNarrowsUnchanged) {
    for (int r = 0; r < 32; ++r) {
        for (int k = 0; k < 16; ++k) {
            const long double v =
                std::cos(static_cast<long double>((2 * k + 1) * (31 - r)) * std::numbers::pi_v<long double> / 64.0L) *
                -16384.0L;
            EXPECT_EQ(st->matrix_table[r][k], static_cast<std::int32_t>(std::lround(v))) << r << "," << k;
            EXPECT_GE(st->matrix_table[r][k], -16384);
            EXPECT_LE(st->matrix_table[r][k], 16364);
            EXPECT_EQ(st->matrix_table16[r][k], st->matrix_table[r][k]) << r << "," << k;
        }
    }
}

// The SSE2 and AVX2 matrix kernels read a compile-time copy of the cosine
// table, laid out lane by lane: it must be the table Init builds, entry for entry.
TEST_F(Synth, BuiltInMatrixLanesAreTheTableInitBuilds) {
    for (int r = 0; r < 32; ++r) {
        for (int k = 0; k < 16; ++k) EXPECT_EQ(synth::matrix_coefficient(r, k), T(r, k)) << r << "," << k;
    }
    // lane i against pair 4 (q / 4) + (i + q) mod 4 (the inputs rotated)
    const auto pair = [](int i, int q) { return 4 * (q / 4) + (i % 4 + q % 4) % 4; };
    // two channels: vectors 4q + a, 32 + 4q + a; both 128-bit halves hold rows
    // j = 4 (a & 1) + s, s = 0..3, of kind 2 (a >> 1) (differences) or 1 + 2 (a >> 1)
    for (int v = 0; v < 48; ++v) {
        const int a = v % 4;
        const int kind = v < 32 ? 2 * (a >> 1) : 1 + 2 * (a >> 1);
        const int q = v < 32 ? v / 4 : (v - 32) / 4;
        for (int i = 0; i < 8; ++i) {
            for (int e = 0; e < 2; ++e) {
                EXPECT_EQ(synth::matrix_pair_lanes[static_cast<std::size_t>(16 * v + 2 * i + e)],
                          T(4 * (4 * (a & 1) + (i & 3)) + kind, 2 * pair(i, q) + e))
                    << "vector " << v << ", lane " << i;
            }
        }
    }
}

TEST_F(Synth, WindowTableTellingPositions) {
    const std::array<int, 16> first = {0, -7, 0, -7, 0, -8, 0, -9, 0, -10, 0, -11, 0, -12, 0, -13};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(st->window_table[i], first[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(st->window_table[64], 18759);    // D[256], the largest
    EXPECT_EQ(st->window_table[447], -18747);  // D[255], the smallest
    EXPECT_EQ(st->window_table[138], 0);       // D[13]: -0.99999744 truncates to 0
    EXPECT_EQ(st->window_table[264], -1);      // D[20]: -1.99999 truncates to -1
    int lo = 0, hi = 0;
    for (const auto w : st->window_table) lo = std::min<int>(lo, w), hi = std::max<int>(hi, w);
    EXPECT_EQ(lo, -18747);
    EXPECT_EQ(hi, 18759);
}

// Reads the 512 printed window coefficients shipped with the vectors.
std::vector<double> printed_window() {
    std::vector<double> d;
    std::ifstream in(vectors_dir() / ".." / "tables" / "synthesis_window.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        d.push_back(std::stod(line));
    }
    return d;
}

TEST_F(Synth, WindowCoefficientsAreThePrintedValuesAndTableFollowsThem) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::vector<double> d = printed_window();
    ASSERT_EQ(d.size(), 512u);
    int nearer_zero = 0;
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(synth::synthesis_window[static_cast<std::size_t>(i)], d[static_cast<std::size_t>(i)])
            << "D[" << i << "]";
        // truncating the printed value vs. the nearest multiple of 2^-16
        const double exact = std::nearbyint(d[static_cast<std::size_t>(i)] * 65536.0) / 65536.0;
        if (std::trunc(16384.0 * exact) != std::trunc(16384.0 * d[static_cast<std::size_t>(i)])) ++nearer_zero;
    }
    EXPECT_EQ(nearer_zero, 66);
    for (int g = 0; g < 4; ++g) {
        for (int s = 0; s < 8; ++s) {
            for (int j = 0; j < 8; ++j) {
                for (int h = 0; h < 2; ++h) {
                    const auto D = d[static_cast<std::size_t>(8 * g + j + 64 * s + 32 * h)];
                    EXPECT_EQ(st->window_table[128 * g + 16 * s + 2 * j + h],
                              static_cast<int>(std::trunc(16384.0 * D)));
                }
            }
        }
    }
}

TEST_F(Synth, InitClearsRingsAndStartsAt64) {
    EXPECT_EQ(st->synth_offset, 64);
    for (const auto& ring : st->synth_buffer) {
        for (const auto v : ring) ASSERT_EQ(v, 0);
    }
}

// ---- matrixing ----

TEST_F(Synth, SingleImpulse) {
    std::array<std::int16_t, 32> x{};
    x[0] = 16384;
    const auto d = matrix(x, 32);
    EXPECT_EQ(d[0], 2896);
    EXPECT_EQ(d[15], 201);
    EXPECT_EQ(d[16], 0);
    EXPECT_EQ(d[17], -201);
    EXPECT_EQ(d[32], -2896);
    EXPECT_EQ(d[48], -4096);
    EXPECT_EQ(d[63], -3035);
}

TEST_F(Synth, SilenceMatrixesToZeros) {
    const auto d = matrix({}, 32);
    for (const auto v : d) EXPECT_EQ(v, 0);
}

// A row's value from its exact sum: rounding term, shift by 16.
std::int16_t rounded_row(std::int64_t S) { return static_cast<std::int16_t>((S + 32768) >> 16); }

TEST_F(Synth, OddRowDifferenceSaturates) {
    // x[3] - x[28] = 65535 saturates to 32767 in the rows with odd b; the
    // four-term combination x[3] + x[28] = -1 in the others.
    std::array<std::int16_t, 32> x{};
    x[3] = 32767;
    x[28] = -32768;
    const auto d = matrix(x, 30);
    for (int r = 0; r < 32; ++r) {
        const std::int64_t y = (r & 1) == 0 ? 32767 : -1;
        EXPECT_EQ(d[static_cast<std::size_t>(17 + r)], rounded_row(T(r, 3) * y)) << "row " << r;
    }
    // an unsaturated difference would have given a different row 0
    EXPECT_NE(d[17], rounded_row(T(0, 3) * std::int64_t{65535}));
}

TEST_F(Synth, FourTermCombinationWraps) {
    // x[0] + x[31] + x[15] + x[16] = 65536 wraps to 0; the differences are 0:
    // every stored value is 0 (unwrapped, b = 0 alone would give -16384).
    std::array<std::int16_t, 32> x{};
    x[0] = x[15] = x[16] = x[31] = 16384;
    const auto d = matrix(x, 30);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d[static_cast<std::size_t>(i)], 0) << i;
}

TEST_F(Synth, NegatedMirrorOfMinus32768Is32767) {
    // Row 15 (b = 16) sums 11585 * sign(T[15][k]) * x[k] over k = 0..7 when only
    // those subbands are set: a total of -185366 units rounds to R[15] = -32768.
    std::array<std::int16_t, 32> x{};
    for (int k = 0; k < 8; ++k)
        x[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(T(15, k) > 0 ? -23170 : 23170);
    x[1] = static_cast<std::int16_t>(x[1] + (T(15, 1) > 0 ? -6 : 6));
    std::int64_t S = 0;
    for (int k = 0; k < 8; ++k) S += T(15, k) * std::int64_t{x[static_cast<std::size_t>(k)]};
    ASSERT_EQ(S, -11585LL * 185366);
    const auto d = matrix(x, 32);
    EXPECT_EQ(d[32], -32768);  // dest[17 + 15] = R[15]
    EXPECT_EQ(d[0], 32767);    // dest[15 - 15] = sat16(-R[15])
}

TEST_F(Synth, SamplesAtAndAboveTheMatrixWidthNeverCount) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    static_assert(matrix_width(8) == 16 && matrix_width(12) == 16 && matrix_width(27) == 28 && matrix_width(30) == 32 &&
                  matrix_width(32) == 32);
    for (const int sblimit : {8, 12, 27, 30, 32}) {
        const int n = matrix_width(sblimit);
        for (int trial = 0; trial < 200; ++trial) {
            std::array<std::int16_t, 32> clean{}, junk{};
            for (int k = 0; k < 32; ++k) {
                junk[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(any(rng));
                if (k < n) clean[static_cast<std::size_t>(k)] = junk[static_cast<std::size_t>(k)];
            }
            const auto d = matrix(junk, sblimit);
            ASSERT_EQ(matrix(clean, sblimit), d) << "sblimit " << sblimit;
            ASSERT_EQ(d[16], 0);
        }
        // the last subband below the width does count
        std::array<std::int16_t, 32> edge{};
        edge[static_cast<std::size_t>(n - 1)] = 16384;
        EXPECT_NE(matrix(edge, sblimit), matrix({}, sblimit)) << "sblimit " << sblimit;
    }
}

// Would the decomposition leave every value of x in range (no saturation of a
// difference, no wrap of a combination or of a row sum)?
bool within_range(const decoder_state& st, const std::array<std::int16_t, 32>& x) {
    for (int r = 0; r < 32; ++r) {
        std::int64_t S = 0;
        for (int k = 0; k < ((r & 1) == 0 ? 16 : 8); ++k) {
            std::int64_t y;
            if ((r & 1) == 0) {
                y = x[static_cast<std::size_t>(k)] - x[static_cast<std::size_t>(31 - k)];
            } else {
                const std::int64_t sign = (r & 3) == 1 ? -1 : 1;
                y = x[static_cast<std::size_t>(k)] + x[static_cast<std::size_t>(31 - k)] +
                    sign * (x[static_cast<std::size_t>(15 - k)] + x[static_cast<std::size_t>(16 + k)]);
            }
            if (y < -32768 || y > 32767) return false;
            S += st.matrix_table16[r][k] * y;
        }
        if (S + 32768 < INT32_MIN || S + 32768 > INT32_MAX) return false;
        if (r < 16 && ((S + 32768) >> 16) == -32768) return false;  // its negated mirror saturates
    }
    return true;
}

TEST_F(Synth, MatrixingAgreesWithTheDirectCosineSum) {
    // dest[i] ~ V[i] / 4 with V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) x'[k]:
    // each coefficient is within 1/2 of 16384 cos, so a row is off by at most
    // 1/2 (rounding) + sum |y| / 2 / 65536, and sum |y| <= sum |x'|.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> bits(0, 15);
    static long double N[64][32];
    for (int i = 0; i < 64; ++i) {
        for (int k = 0; k < 32; ++k) {
            N[i][k] =
                std::cos(static_cast<long double>((16 + i) * (2 * k + 1)) * std::numbers::pi_v<long double> / 64.0L);
        }
    }
    double worst = 0, sum_sq = 0;
    long count = 0, checked_sets = 0;
    for (const int sblimit : {8, 12, 27, 30, 32}) {
        const int n = matrix_width(sblimit);
        for (int trial = 0; trial < 4000; ++trial) {
            // amplitudes from a few units to the whole 16-bit range
            const int amp = (1 << bits(rng)) * 2;
            std::uniform_int_distribution<int> v(std::max(-32768, -amp), std::min(32767, amp - 1));
            std::array<std::int16_t, 32> x{};
            for (int k = 0; k < 32; ++k) x[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(v(rng));
            std::array<std::int16_t, 32> xp{};
            for (int k = 0; k < n; ++k) xp[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(k)];
            if (!within_range(*st, xp)) continue;
            ++checked_sets;
            const auto d = matrix(x, sblimit);
            long double l1 = 0;
            for (const auto s : xp) l1 += std::abs(static_cast<long double>(s));
            const long double bound = 0.5L + l1 / 131072.0L + 1e-9L;
            // b = 0 sums all samples with the coefficient -16384: exact
            std::int64_t sum = 0;
            for (const auto s : xp) sum += s;
            ASSERT_EQ(d[48], (32768 - 16384 * sum) >> 16);
            for (int i = 0; i < 64; ++i) {
                long double V = 0;
                for (int k = 0; k < 32; ++k) V += N[i][k] * xp[static_cast<std::size_t>(k)];
                const long double err = d[static_cast<std::size_t>(i)] - V / 4.0L;
                ASSERT_LE(std::abs(err), bound) << "sblimit " << sblimit << " trial " << trial << " i " << i;
                worst = std::max(worst, static_cast<double>(std::abs(err)));
                sum_sq += static_cast<double>(err * err);
                ++count;
            }
        }
    }
    EXPECT_GT(checked_sets, 10000);
    // the coefficient errors mostly cancel: far below the worst-case bound
    EXPECT_LT(std::sqrt(sum_sq / static_cast<double>(count)), 0.6);
    std::printf("[ matrixing ] %ld sets, worst |dest - V/4| %.3f, RMS %.3f\n", checked_sets, worst,
                std::sqrt(sum_sq / static_cast<double>(count)));
}

// ---- windowing and synthesize_set ----

TEST_F(Synth, RingPositionRunsDownBy64AndOnlyChannel0MovesIt) {
    const std::array<std::int16_t, 32> x{};
    std::int16_t out[64];
    std::vector<int> seen;
    for (int set = 0; set < 17; ++set) {
        synth::synthesize_set(x.data(), 0, out, 32, 1, *st);
        const int after0 = st->synth_offset;
        synth::synthesize_set(x.data(), 1, out, 32, 1, *st);
        EXPECT_EQ(st->synth_offset, after0);
        seen.push_back(after0);
    }
    std::vector<int> want{0};
    for (int o = 960; o >= 64; o -= 64) want.push_back(o);
    want.push_back(0);
    EXPECT_EQ(seen, want);
}

TEST_F(Synth, SilenceInGivesSilenceOut) {
    const std::array<std::int16_t, 32> x{};
    std::int16_t out[64];
    for (int set = 0; set < 40; ++set) {
        std::fill(std::begin(out), std::end(out), kPoisonSample);
        synth::synthesize_set(x.data(), 0, out, 30, 1, *st);
        synth::synthesize_set(x.data(), 1, out, 30, 1, *st);
        for (const auto v : out) ASSERT_EQ(v, 0);
    }
}

TEST_F(Synth, FirstSetIsWindowedAgainstSilence) {
    // Only ring positions 0..31 (through the first coefficient of tap pair 0)
    // contribute to the very first set.
    std::array<std::int16_t, 32> x{};
    x[0] = 16384;
    x[5] = -9000;
    const auto m = matrix(x, 32);
    std::int16_t out[32];
    synth::synthesize_set(x.data(), 0, out, 32, 0, *st);
    for (int p = 0; p < 32; ++p) {
        const int w = st->window_table[128 * (p / 8) + 2 * (p % 8)];
        EXPECT_EQ(out[p], (m[static_cast<std::size_t>(p)] * w) >> 11) << p;
    }
}

std::array<std::int16_t, 32> random_set(std::mt19937& rng, int amp) {
    std::uniform_int_distribution<int> v(-amp, amp);
    std::array<std::int16_t, 32> x{};
    for (auto& s : x) s = static_cast<std::int16_t>(v(rng));
    return x;
}

TEST_F(Synth, TwoChannelsInterleaveAndWriteExactly64) {
    // Each channel of a two-channel state must produce what a one-channel
    // state fed that channel's sets alone produces.
    decoder_state left_only{}, right_only{};
    frame_header h1{}, h2{};
    KavoMPEGAudioDecode2Init(&left_only, &h1);
    KavoMPEGAudioDecode2Init(&right_only, &h2);
    std::mt19937 rng(99);
    constexpr int kGuard = 16;
    for (int set = 0; set < 40; ++set) {
        const auto l = random_set(rng, 12000), r = random_set(rng, 12000);
        std::vector<std::int16_t> buf(64 + 2 * kGuard, kPoisonSample);
        synth::synthesize_set(l.data(), 0, buf.data() + kGuard, 27, 1, *st);
        for (const auto v : buf) ASSERT_EQ(v, kPoisonSample) << "channel 0 wrote the output";
        synth::synthesize_set(r.data(), 1, buf.data() + kGuard, 27, 1, *st);
        std::int16_t lo[32], ro[32];
        synth::synthesize_set(l.data(), 0, lo, 27, 0, left_only);
        synth::synthesize_set(r.data(), 0, ro, 27, 0, right_only);
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(buf[static_cast<std::size_t>(i)], kPoisonSample);
            ASSERT_EQ(buf[static_cast<std::size_t>(kGuard + 64 + i)], kPoisonSample);
        }
        for (int p = 0; p < 32; ++p) {
            ASSERT_EQ(buf[static_cast<std::size_t>(kGuard + 2 * p)], lo[p]) << "set " << set << " p " << p;
            ASSERT_EQ(buf[static_cast<std::size_t>(kGuard + 2 * p + 1)], ro[p]) << "set " << set << " p " << p;
        }
    }
    EXPECT_TRUE(std::equal(std::begin(st->synth_buffer[0]), std::end(st->synth_buffer[0]), left_only.synth_buffer[0]));
    EXPECT_TRUE(std::equal(std::begin(st->synth_buffer[1]), std::end(st->synth_buffer[1]), right_only.synth_buffer[0]));
}

TEST_F(Synth, OneChannelWritesExactly32AndLeavesRing1Alone) {
    std::mt19937 rng(5);
    constexpr int kGuard = 16;
    for (int set = 0; set < 20; ++set) {
        const auto x = random_set(rng, 20000);
        std::vector<std::int16_t> buf(32 + 2 * kGuard, kPoisonSample);
        synth::synthesize_set(x.data(), 0, buf.data() + kGuard, 32, 0, *st);
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(buf[static_cast<std::size_t>(i)], kPoisonSample);
            ASSERT_EQ(buf[static_cast<std::size_t>(kGuard + 32 + i)], kPoisonSample);
        }
    }
    for (const auto v : st->synth_buffer[1]) ASSERT_EQ(v, 0);
}

// Fills a ring so that every tap of output sample p is a * sign(coefficient).
void fill_for_sample(std::int16_t (&ring)[1024], const std::int16_t* window_table, int position, int p, int a) {
    for (int s = 0; s < 8; ++s) {
        for (int h = 0; h < 2; ++h) {
            const int w = window_table[128 * (p / 8) + 16 * s + 2 * (p % 8) + h];
            ring[(position + p + 96 * h + 128 * s) & 1023] = static_cast<std::int16_t>(w < 0 ? -a : w > 0 ? a : 0);
        }
    }
}

TEST_F(Synth, WindowSumsSaturateAtBothEnds) {
    int wrapped_cases = 0;
    for (const int position : {0, 448, 960}) {
        for (int p = 0; p < 32; ++p) {
            long abs_sum = 0;
            for (int s = 0; s < 8; ++s) {
                for (int h = 0; h < 2; ++h)
                    abs_sum += std::abs(st->window_table[128 * (p / 8) + 16 * s + 2 * (p % 8) + h]);
            }
            // a tap value giving a sum of about 2^28: far beyond 32767 << 11, no wrap
            const int a = static_cast<int>(std::min<long>(32767, (1L << 28) / abs_sum));
            ASSERT_GT(a * abs_sum, 32767L << 11);
            for (const int sign : {1, -1}) {
                std::int16_t ring[1024] = {};
                fill_for_sample(ring, st->window_table, position, p, sign * a);
                std::int16_t out[32];
                synth::window_set(ring, out, position);
                EXPECT_EQ(out[p], sign > 0 ? 32767 : -32768) << "p " << p << " position " << position;
            }
            // the extreme ring: full-scale taps of matching sign
            for (const bool positive : {true, false}) {
                std::int16_t ring[1024] = {};
                std::int64_t exact = 0;
                for (int s = 0; s < 8; ++s) {
                    for (int h = 0; h < 2; ++h) {
                        const int idx = (position + p + 96 * h + 128 * s) & 1023;
                        const int w = st->window_table[128 * (p / 8) + 16 * s + 2 * (p % 8) + h];
                        const int hi = positive ? 32767 : -32768, lo = positive ? -32768 : 32767;
                        ring[idx] = static_cast<std::int16_t>(w > 0 ? hi : w < 0 ? lo : 0);
                        exact += std::int64_t{ring[idx]} * w;
                    }
                }
                const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(exact));
                if (wrapped != exact) ++wrapped_cases;
                const int want = std::clamp(wrapped >> 11, -32768, 32767);
                std::int16_t out[32];
                synth::window_set(ring, out, position);
                EXPECT_EQ(out[p], want) << "p " << p << " position " << position;
            }
        }
    }
    EXPECT_EQ(wrapped_cases, 0);  // sum |w| < 65536 for every sample: full-scale rings fit in 32 bits
}

}  // namespace
}  // namespace kavomad2::test
