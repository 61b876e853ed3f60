/*
 * Turns parsed frames into unrounded window sums, with each arithmetic stage in float or double as
 * a bit mask asks. decode_sums picks a compiled variant from a table; its model requantizes each
 * set of 32 subbands per channel, matrixes it into that channel's ring, and windows the ring into
 * 32 samples. The rings and their shared position carry history between sets, so sets must go
 * through in stream order. Rounding with to_pcm16 is left to the caller.
 */
#include "support/precise_model.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <type_traits>
#include <utility>

namespace kavomad2::reference::model {

namespace {

template <bool Double>
using real = std::conditional_t<Double, double, float>;

// 2^(-r/3) for r = 0, 1, 2, as the library writes them.
constexpr double kCubeRootSteps[3] = {1.0, 0.79370052598409973737585281963615, 0.62996052494743658238360530363911};

// The requantization factor C 2^(1 - i/3) 2^-15 = 2^(w - 15) / levels 2^(1 - i/3):
// a power of two and a cube-root step, divided by the levels, in double.
double factor(const coded& c) {
    if (c.levels == 0 || c.scale >= 63) return 0.0;
    const int i = c.scale;
    // For 3 levels, width 2 and scale 4 the step is 0.7937 (4 % 3 = 1) and the exponent 1 - 1 + 2
    // - 15 = -13, giving 0.7937 x 2^-13 / 3.
    return kCubeRootSteps[i % 3] * std::ldexp(1.0, 1 - i / 3 + c.width - 15) / static_cast<double>(c.levels);
}

// t = (s''' + D) 2^15 as an exact integer: the level index left-justified in
// 16 bits, less 32768, plus D 2^15 (2^14 for 3, 5 and 9 levels, 2^(16 - w)
// otherwise).
std::int32_t offset_index(const coded& c) {
    if (c.levels == 0) return 0;
    const std::int32_t d = (c.levels == 5 || c.levels == 9) ? 16384 : std::int32_t{1} << (16 - c.width);
    // With 3 levels (width 2, d = 16384) the indexes 0, 1, 2 give -16384, 0, 16384, symmetric
    // about zero.
    return static_cast<std::int32_t>(c.index << (16 - c.width)) - 32768 + d;
}

double cos_pi64(int m) { return std::cos(static_cast<double>(m) * std::numbers::pi / 64.0); }

template <unsigned Doubled>
class model {
    using R = real<(Doubled & requantization) != 0>;
    using MC = real<(Doubled & matrix_coefficients) != 0>;
    using MS = real<(Doubled & matrix_sums) != 0>;
    using WC = real<(Doubled & window_coefficients) != 0>;
    using WS = real<(Doubled & window_sums) != 0>;
    using V = real<(Doubled & matrix_sums) != 0 && (Doubled & single_ring) == 0>;  // the rings

public:
    explicit model(const tables& t) {
        for (int k = 0; k < 16; ++k) {
            for (int j = 0; j < 16; ++j) odd_[k][j] = static_cast<MC>(cos_pi64((2 * k + 1) * (2 * j + 1)));
        }
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 16; ++c) even_[k][c] = static_cast<MC>(cos_pi64((2 * k + 1) * (2 * c)));
        }
        for (std::size_t i = 0; i < 512; ++i) {
            // the library scales the single-precision coefficient (exactly)
            window_[i] = std::is_same_v<WC, float> ? static_cast<WC>(static_cast<float>(t.window[i]) * 32768.0f)
                                                   : static_cast<WC>(t.window[i] * 32768.0);
        }
    }

    std::vector<double> run(const parsed_stream& s) {
        std::vector<double> out;
        R subband[2][32];
        for (const frame_info& f : s.frames) {
            for (std::size_t n = f.first_set; n < f.first_set + f.sets; ++n) {
                for (int ch = 0; ch < f.channels; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        const coded& c = s.sets[n][static_cast<std::size_t>(ch)][static_cast<std::size_t>(sb)];
                        subband[ch][sb] = static_cast<R>(offset_index(c)) * static_cast<R>(factor(c));
                    }
                }
                // Moves once per set, before either channel is matrixed, because both rings use
                // the same position. From the initial 64 the first set lands at 0 and the second
                // at 960, so a 64-value block does not wrap.
                position_ = (position_ - 64) & 1023;
                for (int ch = 0; ch < f.channels; ++ch) matrix(subband[ch], ring_[ch] + position_);
                for (int p = 0; p < 32; ++p) {
                    for (int ch = 0; ch < f.channels; ++ch)
                        out.push_back(static_cast<double>(window_sum(ring_[ch], p)));
                }
            }
        }
        return out;
    }

private:
    // precise/synth.cpp matrix_set
    void matrix(const R* x, V* dest) const {
        // cos(b(2k + 1) pi / 64) is equal at k and 31 - k for even b and opposite for odd b, so
        // even b needs the sums and odd b the differences.
        MS sums[16], diffs[16];
        for (int k = 0; k < 16; ++k) {
            sums[k] = static_cast<MS>(x[k]) + static_cast<MS>(x[31 - k]);
            diffs[k] = static_cast<MS>(x[k]) - static_cast<MS>(x[31 - k]);
        }
        MS even_terms[8], odd_terms[8];
        // The symmetry repeats between k and 15 - k for b = 2m, with the sign set by the parity of
        // m.
        for (int k = 0; k < 8; ++k) {
            even_terms[k] = sums[k] + sums[15 - k];
            odd_terms[k] = sums[k] - sums[15 - k];
        }
        MS c[32];
        for (int j = 0; j < 16; ++j) {
            MS acc = static_cast<MS>(odd_[0][j]) * diffs[0];
            for (int k = 1; k < 16; ++k) acc = acc + static_cast<MS>(odd_[k][j]) * diffs[k];
            c[2 * j + 1] = acc;
        }
        for (int m = 0; m < 16; ++m) {
            const MS* y = (m & 1) != 0 ? odd_terms : even_terms;
            MS acc = static_cast<MS>(even_[0][m]) * y[0];
            for (int k = 1; k < 8; ++k) acc = acc + static_cast<MS>(even_[k][m]) * y[k];
            c[2 * m] = acc;
        }
        // V[0..15] = C[16..31], V[16] = 0, V[17..48] = -C[31..0], V[49..63] = -C[1..15]
        for (int m = 0; m < 16; ++m) dest[m] = static_cast<V>(c[16 + m]);
        // C[32] would sum cosines of odd multiples of pi / 2, which are zero.
        dest[16] = 0;
        for (int m = 0; m < 16; ++m) dest[17 + m] = static_cast<V>(-c[31 - m]);
        for (int m = 0; m < 16; ++m) dest[33 + m] = static_cast<V>(-c[15 - m]);
        // Index 48 is written by this loop and the previous one, both times with -c[0].
        for (int m = 0; m < 16; ++m) dest[48 + m] = static_cast<V>(-c[m]);
    }

    // precise/synth.cpp window_sum: U[p + 32 i] D[p + 32 i], i = 0..15 in order
    WS window_sum(const V* ring, int p) const {
        WS acc = static_cast<WS>(ring[position_ + p]) * static_cast<WS>(window_[static_cast<std::size_t>(p)]);
        for (int i = 1; i < 16; ++i) {
            const int block = (position_ + 64 * i) & 1023;
            // Odd blocks supply their upper 32 values and even blocks their lower 32, as the
            // window's layout expects.
            const WS u = static_cast<WS>(ring[block + ((i & 1) != 0 ? 32 : 0) + p]);
            acc = acc + u * static_cast<WS>(window_[static_cast<std::size_t>(p + 32 * i)]);
        }
        return acc;
    }

    MC odd_[16][16];
    MC even_[8][16];
    std::array<WC, 512> window_;
    V ring_[2][1024] = {};
    int position_ = 64;
};

template <unsigned Doubled>
std::vector<double> run_model(const parsed_stream& s, const tables& t) {
    // A new model has zeroed rings, so one call leaves no history for the next.
    auto m = std::make_unique<model<Doubled>>(t);
    return m->run(s);
}

using model_fn = std::vector<double> (*)(const parsed_stream&, const tables&);
constexpr auto kModels = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<model_fn, sizeof...(I)>{&run_model<static_cast<unsigned>(I)>...};
}
(std::make_index_sequence<64>{});

}  // namespace

std::vector<double> decode_sums(const parsed_stream& s, const tables& t, unsigned doubled) {
    // Masking with 63 keeps the index inside the table whatever other bits are set.
    return kModels[doubled & (all_stages | single_ring)](s, t);
}

std::int16_t to_pcm16(double sum) {
    // Clamping comes before the conversion so that it stays in range: 40000 becomes 32767.
    const double v = sum > -32768.0 ? (sum < 32767.0 ? sum : 32767.0) : -32768.0;
    return static_cast<std::int16_t>(std::nearbyint(v));
}

}  // namespace kavomad2::reference::model
