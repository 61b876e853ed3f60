// The C++ stream decoder against the plain C frame loop on the same stream:
// what the host policy (chunk buffering, the CRC-mismatch check, concealment)
// costs per frame, fed whole, in 4 KiB chunks and one byte at a time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kavomad2.hpp"

namespace {

// The braces pick the vector's iterator-pair constructor, since the iterators do not convert to
// bytes. A file that cannot be opened gives an empty vector, and the benchmarks then count no
// frames.
std::vector<std::uint8_t> read_stream(const std::string& name) {
    std::ifstream in(std::filesystem::path(KAVOMAD2_VECTORS_DIR) / "iso" / (name + ".bit"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The baseline: the bare frame loop with neither buffering nor concealment. An accepted frame gets
// no extra step, so the streams must have coded frame lengths.
void c_loop(benchmark::State& st, const std::string& name) {
    const auto data = read_stream(name);
    auto state = std::make_unique<decoder_state>();
    frame_header header{};
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    long frames = 0;
    for (auto _ : st) {
        KavoMPEGAudioDecode2Init(state.get(), &header);
        decode_io io{};
        io.input = data.data();
        io.output = pcm.data();
        const std::uint8_t* end = data.data() + data.size();
        // Reset in each pass, so the count after the loop is that of one pass, as the
        // iteration-invariant counter expects.
        frames = 0;
        while (io.input < end) {
            io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
            KavoMPEGAudioDecode2(&io, state.get(), &header);
            if (io.status == STATUS_OK) ++frames;
            else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) break;
            else io.input += 1;
        }
        KavoMPEGAudioDecode2Exit(state.get());
        benchmark::DoNotOptimize(pcm.data());
    }
    // Scaling by 1e-6 turns the inverted rate into microseconds: 100 frames in 0.0002 s per pass
    // give 0.0001 / 0.0002 = 0.5, inverted 2.
    st.counters["us/frame"] =
        benchmark::Counter(static_cast<double>(frames) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Feeds the stream in pieces of chunk bytes, with 0 meaning all at once. Each pass builds its own
// decoder, so construction and finish are part of the time.
void stream(benchmark::State& st, const std::string& name, std::size_t chunk) {
    const auto data = read_stream(name);
    long frames = 0;
    for (auto _ : st) {
        kavomad2::StreamDecoder dec;
        frames = 0;
        auto on_frame = [&](const kavomad2::StreamFrame& f) {
            // Only frames with STATUS_OK count, so the cost is divided by the same kind of frame
            // as in c_loop.
            frames += f.status == STATUS_OK;
            benchmark::DoNotOptimize(f.pcm.data());
        };
        const std::span<const std::uint8_t> all(data);
        const std::size_t step = chunk ? chunk : data.size();
        // The last piece is cut to what is left: 10,000 bytes in 4096-byte chunks go in as 4096,
        // 4096 and 1808. Empty data makes step 0 for a whole feed, but then the loop is not
        // entered.
        for (std::size_t at = 0; at < data.size(); at += step) {
            dec.feed(all.subspan(at, std::min(step, data.size() - at)), on_frame);
        }
        // Ends the input with the same callback, so frames delivered only now are counted too.
        dec.finish(on_frame);
    }
    st.counters["us/frame"] =
        benchmark::Counter(static_cast<double>(frames) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
    for (const char* name : {"l1-fl1", "l2-fl16"}) {
        benchmark::RegisterBenchmark((std::string("c_loop/") + name).c_str(), c_loop, std::string(name));
        benchmark::RegisterBenchmark((std::string("stream_whole/") + name).c_str(), stream, std::string(name),
                                     std::size_t{0});
        benchmark::RegisterBenchmark((std::string("stream_4k/") + name).c_str(), stream, std::string(name),
                                     std::size_t{4096});
        benchmark::RegisterBenchmark((std::string("stream_1byte/") + name).c_str(), stream, std::string(name),
                                     std::size_t{1});
    }
    return true;
}();

}  // namespace
