// Whole-stream decoding through the C ABI, reported per frame: the ISO
// conformance streams and, when present, the peer benchmark streams
// (KAVOMAD2_BENCH_STREAMS, default /tmp/peerbench-streams; the first 2 MB of
// each).  The kernel level is the one in use (KAVOMAD2_SIMD), shown in the label.
// decode_precise/...: the same streams through the precise path
// (api::decode_frame_precise), driven as the contract's frames are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/decoder.hpp"
#include "common/simd.hpp"
#include "kavomad2.h"
#include "precise/state.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_prefix(const fs::path& p, std::size_t limit) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > limit) data.resize(limit);
    return data;
}

// Decodes the whole stream as a host does, through the contract or (with
// `precise`) the precise path; returns the frames decoded.
long decode_all(const std::vector<std::uint8_t>& data, decoder_state& state, frame_header& header, std::int16_t* pcm,
                kavomad2::precise::precise_state* precise) {
    KavoMPEGAudioDecode2Init(&state, &header);
    if (precise != nullptr) kavomad2::precise::reset(*precise);
    decode_io io{};
    io.input = data.data();
    io.output = pcm;
    const std::uint8_t* end = data.data() + data.size();
    long frames = 0;
    for (;;) {
        const std::uint8_t* at = io.input;
        io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
        if (precise != nullptr) {
            kavomad2::api::decode_frame_precise(io, state, *precise);
        } else {
            KavoMPEGAudioDecode2(&io, &state, &header);
        }
        if (io.status == STATUS_OK) {
            ++frames;
            if (io.input == at) io.input += 1;  // free format: no length to advance by
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break;
        } else {
            io.input += 1;
        }
        if (io.input >= end) break;
    }
    KavoMPEGAudioDecode2Exit(&state);
    return frames;
}

void decode_stream(benchmark::State& st, std::shared_ptr<std::vector<std::uint8_t>> data, bool precise) {
    auto state = std::make_unique<decoder_state>();
    auto precise_state = std::make_unique<kavomad2::precise::precise_state>();
    frame_header header{};
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    long frames = 0;
    for (auto _ : st) {
        frames = decode_all(*data, *state, header, pcm.data(), precise ? precise_state.get() : nullptr);
        benchmark::DoNotOptimize(pcm.data());
    }
    st.SetLabel(kavomad2::simd::level_name(kavomad2::simd::active_level()));
    st.counters["frames"] = static_cast<double>(frames);
    st.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    // seconds per frame, printed with an SI prefix (2.6u = 2.6 microseconds)
    st.counters["s/frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_dir(const fs::path& dir, const std::string& prefix, const std::string& ext, std::size_t limit) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == ext) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto data = std::make_shared<std::vector<std::uint8_t>>(read_prefix(f, limit));
        for (const bool precise : {false, true}) {
            benchmark::RegisterBenchmark(
                ((precise ? "decode_precise/" : "decode/") + prefix + f.stem().string()).c_str(),
                [data, precise](benchmark::State& st) { decode_stream(st, data, precise); })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

[[maybe_unused]] const bool registered = [] {
    register_dir(fs::path(KAVOMAD2_VECTORS_DIR) / "iso", "iso/", ".bit", std::size_t{1} << 30);
    const char* env = std::getenv("KAVOMAD2_BENCH_STREAMS");
    register_dir(env != nullptr ? fs::path(env) : fs::path("/tmp/peerbench-streams"), "", ".mp2", 2u << 20);
    return true;
}();

}  // namespace
