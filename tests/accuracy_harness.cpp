// The accuracy of the precise arithmetic per output format, against the
// double-precision reference decoder, and where its error comes from.
//
//     accuracy_harness [--check] [--per-stream] [STREAM.bit ...]   (default: the ISO streams)
//
// For every stream and every variant of the single-precision model
// (support/precise_model.hpp: the library's arithmetic as it is, and with
// stages computed in double), the window sums are rounded to each output
// format as the library would: s16, s24 and s32 as integers of that width
// (rounded to nearest, saturated), f32 with full scale 1.0.  Each is compared
// with the reference: RMS and maximum error in LSB of the format (for f32 in
// units of 2^-24 of full scale, one float step just below full scale, with the
// error also as dB below full scale), leaving out samples at or beyond full
// scale (beyond the integer range, |y| >= 1 for f32).  The library's own
// 16-bit output and libmpg123's float output (where the build found it) are
// measured the same way.  --check ends with status 1 unless the library's
// 16-bit output is within 0.505 LSB and the recommended variant meets the
// targets (s24: RMS <= 0.30 LSB, max <= 1 LSB; f32 no worse than libmpg123's,
// RMS and max) on every stream; 77 when there are no streams.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kavomad2.hpp"
#include "support/precise_model.hpp"
#include "support/reference_decoder.hpp"
#include "support/vectors.hpp"

#if defined(KAVOMAD2_HAVE_MPG123)
#include <mpg123.h>
#endif

namespace {

namespace ref = kavomad2::reference;
namespace model = kavomad2::reference::model;

struct variant {
    const char* name;
    unsigned doubled;
};

constexpr unsigned R = model::requantization;
constexpr unsigned MC = model::matrix_coefficients;
constexpr unsigned MS = model::matrix_sums;
constexpr unsigned WC = model::window_coefficients;
constexpr unsigned WS = model::window_sums;
constexpr unsigned SR = model::single_ring;

// R: requantization factor and product; M: matrixing (c cosines, s sums);
// W: windowing (c coefficients, s products and sums); "single ring": the
// matrixed values stored in single precision between the two.
constexpr variant kVariants[] = {
    {"single (today)", 0},
    {"R", R},
    {"Ms", MS},
    {"M (Mc+Ms)", MC | MS},
    {"Ws", WS},
    {"W (Wc+Ws)", WC | WS},
    {"R+M", R | MC | MS},
    {"R+W", R | WC | WS},
    {"Ms+Ws", MS | WS},
    {"M+Ws", MC | MS | WS},
    {"M+W", MC | MS | WC | WS},
    {"R+Ms+Ws", R | MS | WS},
    {"R+M+Ws", R | MC | MS | WS},
    {"R+M+Ws, single ring", R | MC | MS | WS | SR},
    {"R+M+W, single ring", R | MC | MS | WC | WS | SR},
    {"all double", model::all_stages},
};
// The cheapest variant that meets every target (see --check).
constexpr unsigned kRecommended = R | MC | MS | WS;

enum format { s16, s24, s32, f32, format_count };

struct error_stats {
    double sum_sq = 0.0;
    double max = 0.0;
    std::size_t count = 0;
    std::size_t excluded = 0;
    void add(double e) {
        sum_sq += e * e;
        max = std::max(max, std::abs(e));
        ++count;
    }
    double rms() const { return count == 0 ? 0.0 : std::sqrt(sum_sq / static_cast<double>(count)); }
    void merge_worst(const error_stats& o) {  // the worst of two streams, figure by figure
        const double r = std::max(rms(), o.rms());
        max = std::max(max, o.max);
        count = 1;
        sum_sq = r * r;
        excluded += o.excluded;
    }
};

// The integer of `bits` bits nearest to the window sum (in 16-bit PCM units),
// saturated, and its error in LSB against the ideal y (full scale 1.0);
// false where y is beyond the format's range.
bool integer_error(double sum, double y, int bits, double& error) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double ideal = y * scale;
    if (ideal > scale - 1.0 || ideal < -scale) return false;
    const double q = std::clamp(std::nearbyint(sum * std::ldexp(1.0, bits - 16)), -scale, scale - 1.0);
    error = q - ideal;
    return true;
}

// f32 with full scale 1.0: the sum rounded to single precision (exact for a
// single-precision sum), times 2^-15; the error in units of 2^-24.
bool float_error(float f, double y, double& error) {
    if (std::abs(y) >= 1.0) return false;
    error = (static_cast<double>(f) - y) * 16777216.0;
    return true;
}

struct row {
    std::string stream, source;
    error_stats formats[format_count];
    bool has[format_count] = {};
};

row measure_sums(const std::string& stream, const char* source, const std::vector<double>& sums, const ref::pcm& y) {
    row r{stream, source, {}, {true, true, true, true}};
    const std::size_t n = std::min(sums.size(), y.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        double e = 0.0;
        const int bits[3] = {16, 24, 32};
        for (int f = 0; f < 3; ++f) {
            if (integer_error(sums[i], y.samples[i], bits[f], e)) r.formats[f].add(e);
            else ++r.formats[f].excluded;
        }
        const float pcm32 = static_cast<float>(sums[i]) * (1.0f / 32768.0f);
        if (float_error(pcm32, y.samples[i], e)) r.formats[f32].add(e);
        else ++r.formats[f32].excluded;
    }
    return r;
}

std::vector<std::int16_t> library_pcm(const std::vector<std::uint8_t>& data) {
    kavomad2::StreamDecoder dec;
    std::vector<std::int16_t> out;
    auto on_frame = [&](const kavomad2::StreamFrame& f) {
        if (f.status == STATUS_OK) out.insert(out.end(), f.pcm.begin(), f.pcm.end());
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return out;
}

// The library's output in a format, each sample as its integer (s24, s32) or
// float (f32) value.
std::vector<double> library_samples(const std::vector<std::uint8_t>& data, kavomad2::SampleFormat format) {
    kavomad2::StreamOptions o;
    o.format = format;
    kavomad2::StreamDecoder dec(o);
    std::vector<double> out;
    auto on_frame = [&](const kavomad2::StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        const std::size_t n = f.bytes.size() / 4;
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t v = 0;
            float x = 0.0f;
            std::memcpy(&v, f.bytes.data() + 4 * i, 4);
            std::memcpy(&x, f.bytes.data() + 4 * i, 4);
            out.push_back(format == kavomad2::SampleFormat::f32 ? static_cast<double>(x) : static_cast<double>(v));
        }
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return out;
}

// The error of a library integer sample of `bits` bits against the ideal y.
bool library_integer_error(double q, double y, int bits, double& error) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double ideal = y * scale;
    if (ideal > scale - 1.0 || ideal < -scale) return false;
    error = q - ideal;
    return true;
}

#if defined(KAVOMAD2_HAVE_MPG123)
// libmpg123's float output of a file, interleaved, full scale 1.0.
std::vector<float> mpg123_f32(const std::filesystem::path& file, int rate) {
    std::vector<float> out;
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) return out;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    mpg123_format_none(h);
    mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(h, file.c_str()) == MPG123_OK) {
        std::vector<unsigned char> buf(1 << 16);
        for (;;) {
            std::size_t done = 0;
            const int s = mpg123_read(h, buf.data(), buf.size(), &done);
            const std::size_t old = out.size();
            const std::size_t n = done / sizeof(float);
            out.resize(old + n);
            if (n != 0) std::memcpy(out.data() + old, buf.data(), n * sizeof(float));
            if (s == MPG123_DONE || (s != MPG123_OK && s != MPG123_NEW_FORMAT)) break;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return out;
}
#endif

void print_header() {
    std::printf(
        "| stream | arithmetic | s16 RMS | s16 max | s24 RMS | s24 max | s32 RMS | s32 max | f32 RMS | f32 max "
        "| f32 dB |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void print_row(const row& r) {
    std::printf("| %s | %s |", r.stream.c_str(), r.source.c_str());
    for (int f = 0; f < format_count; ++f) {
        if (!r.has[f]) {
            std::printf(" | |");
            continue;
        }
        std::printf(f == s32 ? " %.1f | %.1f |" : " %.3f | %.3f |", r.formats[f].rms(), r.formats[f].max);
    }
    if (r.has[f32] && r.formats[f32].count > 0 && r.formats[f32].rms() > 0.0)
        std::printf(" %.1f |\n", -20.0 * std::log10(r.formats[f32].rms() / 16777216.0));
    else std::printf(" |\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false, per_stream = false;
    std::vector<std::filesystem::path> streams;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--per-stream") {
            per_stream = true;
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "usage: accuracy_harness [--check] [--per-stream] [STREAM.bit ...]\n");
            return 2;
        } else {
            streams.emplace_back(a);
        }
    }
    if (streams.empty()) {
        const std::filesystem::path iso = kavomad2::test::vectors_dir() / "iso";
        if (kavomad2::test::vectors_dir().empty() || !std::filesystem::is_directory(iso)) {
            std::printf("conformance vectors not found: skipped\n");
            return 77;
        }
        for (const char* n : {"l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5", "l1-fl6", "l1-fl7", "l1-fl8", "l2-fl10",
                              "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"})
            streams.push_back(iso / (std::string(n) + ".bit"));
    }
    const ref::tables tables = ref::load_tables(KAVOMAD2_TABLES_DIR);

    std::vector<row> rows;
    std::vector<std::string> failures;
    for (const auto& path : streams) {
        const std::string name = path.stem().string();
        const std::vector<std::uint8_t> data = kavomad2::test::read_file(path);
        const ref::parsed_stream parsed = ref::parse(data, tables);
        const ref::pcm y = ref::decode(parsed, tables);

        // the library's 16-bit output as it is
        const std::vector<std::int16_t> lib = library_pcm(data);
        row lr{name, "library s16", {}, {true, false, false, false}};
        for (std::size_t i = 0; i < std::min(lib.size(), y.samples.size()); ++i) {
            double e = 0.0;
            if (integer_error(lib[i], y.samples[i], 16, e)) lr.formats[s16].add(e);
            else ++lr.formats[s16].excluded;
        }
        if (lib.size() != y.samples.size()) failures.push_back(name + ": the library's length differs");
        if (lr.formats[s16].max > 0.505) failures.push_back(name + ": library s16 beyond 0.505 LSB");
        rows.push_back(lr);

        // the library's wider formats (s24 in 32-bit words: the s24 samples)
        row wide{name, "library s24/s32/f32", {}, {false, true, true, true}};
        const auto q24 = library_samples(data, kavomad2::SampleFormat::s24_32);
        const auto q32 = library_samples(data, kavomad2::SampleFormat::s32);
        const auto qf = library_samples(data, kavomad2::SampleFormat::f32);
        if (q24.size() != y.samples.size() || q32.size() != y.samples.size() || qf.size() != y.samples.size())
            failures.push_back(name + ": the library's wide length differs");
        for (std::size_t i = 0; i < std::min({q24.size(), q32.size(), qf.size(), y.samples.size()}); ++i) {
            double e = 0.0;
            if (library_integer_error(q24[i], y.samples[i], 24, e)) wide.formats[s24].add(e);
            else ++wide.formats[s24].excluded;
            if (library_integer_error(q32[i], y.samples[i], 32, e)) wide.formats[s32].add(e);
            else ++wide.formats[s32].excluded;
            if (float_error(static_cast<float>(qf[i]), y.samples[i], e)) wide.formats[f32].add(e);
            else ++wide.formats[f32].excluded;
        }
        rows.push_back(wide);
        if (wide.formats[s24].rms() > 0.30 || wide.formats[s24].max > 1.0)
            failures.push_back(name + ": library s24 beyond RMS 0.30 / max 1 LSB");
        // s32 as accurate as f32: its error in units of 2^-24 (128 LSB of 32 bits)
        if (wide.formats[s32].rms() / 128.0 > wide.formats[f32].rms() ||
            wide.formats[s32].max / 128.0 > wide.formats[f32].max)
            failures.push_back(name + ": library s32 less accurate than its f32");

        row recommended;
        for (const variant& v : kVariants) {
            rows.push_back(measure_sums(name, v.name, model::decode_sums(parsed, tables, v.doubled), y));
            if (v.doubled == kRecommended) recommended = rows.back();
        }

#if defined(KAVOMAD2_HAVE_MPG123)
        const std::vector<float> m = mpg123_f32(path, y.sample_rate);
        row mr{name, "libmpg123 f32", {}, {false, false, false, true}};
        for (std::size_t i = 0; i < std::min(m.size(), y.samples.size()); ++i) {
            double e = 0.0;
            if (float_error(m[i], y.samples[i], e)) mr.formats[f32].add(e);
            else ++mr.formats[f32].excluded;
        }
        if (m.size() < y.samples.size())
            std::printf("note: %s: libmpg123 gave %zu of %zu samples\n", name.c_str(), m.size(), y.samples.size());
        rows.push_back(mr);
        const error_stats& mine = recommended.formats[f32];
        const error_stats& peer = mr.formats[f32];
        if (mine.rms() > peer.rms() || mine.max > peer.max)
            failures.push_back(name + ": f32 of the recommended arithmetic less accurate than libmpg123's");
        if (wide.formats[f32].rms() > peer.rms() || wide.formats[f32].max > peer.max)
            failures.push_back(name + ": library f32 less accurate than libmpg123's");
#endif
        const error_stats& s24e = recommended.formats[s24];
        if (s24e.rms() > 0.30 || s24e.max > 1.0)
            failures.push_back(name + ": s24 of the recommended arithmetic beyond RMS 0.30 / max 1 LSB");
    }

    // per stream, then the worst over all streams for each arithmetic
    if (per_stream) {
        print_header();
        for (const row& r : rows) print_row(r);
        std::printf("\n");
    }
    std::vector<row> worst;
    for (const row& r : rows) {
        auto it = std::find_if(worst.begin(), worst.end(), [&](const row& w) { return w.source == r.source; });
        if (it == worst.end()) {
            worst.push_back(r);
            worst.back().stream = "worst of " + std::to_string(streams.size());
            continue;
        }
        for (int f = 0; f < format_count; ++f) it->formats[f].merge_worst(r.formats[f]);
    }
    print_header();
    for (const row& r : worst) print_row(r);
    for (const std::string& f : failures) std::printf("FAIL %s\n", f.c_str());
    return check && !failures.empty() ? 1 : 0;
}
