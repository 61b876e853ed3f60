// The extended decoder (kavomad2x.h), whole streams per frame: the encoder
// fixtures of tests/streams (the lower rates among them), the lower-rate
// vector l2-test32, and one MPEG-1 fixture through the contract too for the
// cost of the extended interface.  Each stream is repeated to about 1 MB so
// that a run decodes many frames.  extended/ decodes with the contract's
// arithmetic, extended_precise/ with the precise one (the default).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kavomad2.h"
#include "kavomad2x.h"

namespace {

namespace fs = std::filesystem;

// Joins whole copies of the file until the buffer holds at least 1 MiB, so a frame is never cut at
// a seam unless the file itself ends inside one. A 300,000 byte file is taken four times
// (1,200,000 bytes), and a file over 1 MiB once. A missing or empty file gives an empty vector:
// without the test on `one` the loop would add nothing for ever.
std::vector<std::uint8_t> repeated(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<std::uint8_t> one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> data;
    while (!one.empty() && data.size() < (1u << 20)) data.insert(data.end(), one.begin(), one.end());
    return data;
}

// Times whole passes over one stream. `free_format_bytes` is 0 for the streams whose headers give
// the bit rate. The file is read and the buffers are allocated before the timed loop, so only the
// init and the decode calls count.
void extended(benchmark::State& st, fs::path path, std::int32_t free_format_bytes, std::int32_t arithmetic) {
    const auto data = repeated(path);
    auto state = std::make_unique<kavomad2x_state>();
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.free_format_bytes = free_format_bytes;
    opt.arithmetic = arithmetic;
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    // Both totals grow over all iterations, unlike a per-pass count, which is why the counters
    // below use plain kIsRate and not an iteration-invariant flag.
    long frames = 0, samples = 0;
    for (auto _ : st) {
        // Each pass starts from a fresh state, so that no pass inherits the filter history of the
        // one before.
        kavomad2x_init(state.get());
        kavomad2x_result r;
        // `at` is an offset into the whole buffer while r.next counts from the position handed to
        // the call, hence the addition. Statuses other than OK add no frame but still move on by
        // r.next; NO_SYNC ends the pass.
        for (std::size_t at = 0;;) {
            const std::int32_t s =
                kavomad2x_decode(state.get(), &opt, data.data() + at, data.size() - at, pcm.data(), pcm.size(), &r);
            if (s == KAVOMAD2X_OK) ++frames, samples += r.samples_per_channel;
            if (s == KAVOMAD2X_NO_SYNC) break;
            at += static_cast<std::size_t>(r.next);
        }
    }
    // A rate that is then inverted: the counter named "frames" shows seconds per frame. 1000
    // frames in 0.005 s print as 5u.
    st.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// The precise arithmetic into a sample format (kavomad2x_decode_pcm).
void format(benchmark::State& st, fs::path path, std::int32_t format) {
    // Bytes hold the output here, since the width of a sample depends on the format chosen; the
    // size passed to the decoder is therefore in bytes too, not in samples as in extended().
    const auto data = repeated(path);
    auto state = std::make_unique<kavomad2x_state>();
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.format = format;
    std::vector<std::uint8_t> pcm(KAVOMAD2X_MAX_FRAME_BYTES);
    long frames = 0, samples = 0;
    for (auto _ : st) {
        kavomad2x_init(state.get());
        kavomad2x_result r;
        for (std::size_t at = 0;;) {
            const std::int32_t s =
                kavomad2x_decode_pcm(state.get(), &opt, data.data() + at, data.size() - at, pcm.data(), pcm.size(), &r);
            if (s == KAVOMAD2X_OK) ++frames, samples += r.samples_per_channel;
            if (s == KAVOMAD2X_NO_SYNC) break;
            at += static_cast<std::size_t>(r.next);
        }
    }
    st.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// The same measurement through the three contract functions, with init and exit inside each timed
// pass.
void contract(benchmark::State& st, fs::path path) {
    const auto data = repeated(path);
    auto state = std::make_unique<decoder_state>();
    frame_header header{};
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    long frames = 0, samples = 0;
    for (auto _ : st) {
        KavoMPEGAudioDecode2Init(state.get(), &header);
        decode_io io{};
        io.input = data.data();
        io.output = pcm.data();
        const std::uint8_t* end = data.data() + data.size();
        // After STATUS_OK the loop relies on the decode call having moved io.input past the frame;
        // only the error branch steps by itself, one byte at a time.
        while (io.input < end) {
            // The count is a signed 32-bit number of bits; a buffer of about 1 MiB needs some 8.4
            // million, far below its limit.
            io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
            KavoMPEGAudioDecode2(&io, state.get(), &header);
            if (io.status == STATUS_OK) {
                // Samples per channel, as r.samples_per_channel counts them, so that samples/s
                // compares with the extended runs.
                ++frames, samples += header.layer == 1 ? 384 : 1152;
            } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
                break;
            } else {
                io.input += 1;
            }
        }
        KavoMPEGAudioDecode2Exit(state.get());
    }
    st.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// The initialiser of this constant does the registering, so it happens during static
// initialisation and needs no call from elsewhere.
const int registered = [] {
    const fs::path streams = KAVOMAD2_TEST_STREAMS_DIR;
    const fs::path test32 = fs::path(KAVOMAD2_VECTORS_DIR) / "extra" / "l2-test32.bit";
    const struct {
        const char* prefix;
        std::int32_t arithmetic;
    } arithmetics[] = {{"extended/", KAVOMAD2X_ARITHMETIC_CONTRACT},
                       {"extended_precise/", KAVOMAD2X_ARITHMETIC_PRECISE}};
    for (const auto& a : arithmetics) {
        const std::string prefix = a.prefix;
        for (const char* name :
             {"twolame-24000-joint-96-lsf.mp2", "twolame-44100-stereo-256.mp2", "twolame-32000-mono-64-scf63.mp2"}) {
            benchmark::RegisterBenchmark((prefix + name).c_str(), extended, streams / name, 0, a.arithmetic);
        }
        // The headers of a free-format stream give no bit rate, so the frame length is passed in:
        // 144 * 192000 / 48000 = 576 bytes for Layer II at 192 kbit/s and 48 kHz.
        benchmark::RegisterBenchmark((prefix + "twolame-48000-joint-192-free.mp2").c_str(), extended,
                                     streams / "twolame-48000-joint-192-free.mp2", 576, a.arithmetic);
        // Registered just when the vector is there, so its absence costs one entry and not a
        // failing run.
        if (fs::exists(test32)) {
            benchmark::RegisterBenchmark((prefix + "l2-test32 (24 kHz)").c_str(), extended, test32, 0, a.arithmetic);
        }
    }
    const struct {
        const char* name;
        std::int32_t format;
    } formats[] = {{"s16", KAVOMAD2X_FORMAT_S16},
                   {"s24", KAVOMAD2X_FORMAT_S24},
                   {"s32", KAVOMAD2X_FORMAT_S32},
                   {"f32", KAVOMAD2X_FORMAT_F32}};
    for (const auto& f : formats) {
        for (const char* name : {"twolame-44100-stereo-256.mp2", "twolame-32000-mono-64-scf63.mp2"}) {
            benchmark::RegisterBenchmark((std::string("format_") + f.name + "/" + name).c_str(), format, streams / name,
                                         f.format);
        }
    }
    // (a stream without scale factor index 63, which the contract rejects)
    benchmark::RegisterBenchmark("contract/twolame-44100-stereo-256.mp2", contract,
                                 streams / "twolame-44100-stereo-256.mp2");
    return 0;
}();

}  // namespace
