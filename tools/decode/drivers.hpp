// The ways kavomad2 decode reads its input, each feeding a decode_run:
//   - decode_source: a seekable input (a file, the built-in sample) read in
//     pieces through a SeekableDecoder, its audio found inside tags or a
//     RIFF/WAVE file by reading their headers, with --start/--duration and a
//     progress line;
//   - decode_stdin: standard input (or a named pipe) decoded as it arrives;
//   - decode_batch: several files, each to DIR/NAME.wav, on up to -j threads;
//   - decode_parallel: one file in -j parts at once (from decode_source).
// Each returns the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode_run.hpp"
#include "kavomad2/source.hpp"
#include "options.hpp"

namespace kavomad2::cli {

struct job {
    std::string name;              // for messages
    ByteSource* source = nullptr;  // decode_source
    std::string path;              // the file source reads, opened again by each thread of -j ("" for memory)
    std::string output;
};

// What decode_parallel decodes: the audio [begin, end) of the source, and
// the samples from `start`, `count` of them (~0: to the end).
struct parallel_slice {
    std::uint64_t begin = 0, end = 0;
    std::uint64_t start = 0, count = ~std::uint64_t{0};
};

// The slice on o.jobs threads, written to j.output: the exit code, or
// nothing when it is to be decoded on one thread (why says the reason, or
// is empty where the serial decode has its own message to give).
std::optional<int> decode_parallel(const job& j, const decode_options& o, const parallel_slice& slice, std::string& why,
                                   const reporter& say);

int decode_source(const job& j, const decode_options& o, bool progress, const reporter& say);

// j.source is not used: the input is read from the descriptor `fd` as it
// arrives.
int decode_stdin(const job& j, int fd, const decode_options& o, const reporter& say);

// o.inputs to o.directory; outputs[k] is the output of o.inputs[k].
int decode_batch(const decode_options& o, const std::vector<std::string>& outputs);

}  // namespace kavomad2::cli
