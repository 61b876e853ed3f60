// The ways kavomad2 decode reads its input, each feeding a decode_run:
//   - decode_source: a seekable input (a file, the built-in sample) read in
//     pieces through a SeekableDecoder, its audio found inside tags or a
//     RIFF/WAVE file by reading their headers, with --start/--duration and a
//     progress line;
//   - decode_stdin: standard input (or a named pipe) decoded as it arrives;
//   - decode_batch: several files, each to DIR/NAME.wav, on up to -j threads.
// Each returns the exit code.
#pragma once

#include <cstdint>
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
    std::string output;
};

int decode_source(const job& j, const decode_options& o, bool progress, const reporter& say);

// j.source is not used: the input is read from the descriptor `fd` as it
// arrives.
int decode_stdin(const job& j, int fd, const decode_options& o, const reporter& say);

// o.inputs to o.directory; outputs[k] is the output of o.inputs[k].
int decode_batch(const decode_options& o, const std::vector<std::string>& outputs);

}  // namespace kavomad2::cli
