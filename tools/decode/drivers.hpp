// The ways kavomad2 decode reads its input, each feeding a decode_run:
//   - decode_memory: an input held whole in memory (a file, the built-in
//     sample), its audio found inside tags or a RIFF/WAVE file, fed in pieces
//     with a progress line;
//   - decode_stdin: standard input decoded as it arrives;
//   - decode_batch: several files, each to DIR/NAME.wav, on up to -j threads.
// Each returns the exit code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode_run.hpp"
#include "options.hpp"

namespace kavomad2::cli {

struct job {
    std::string name;  // for messages
    std::span<const std::uint8_t> data;
    std::string output;
};

int decode_memory(const job& j, const decode_options& o, bool progress, const reporter& say);

// j.data is not used: the input is read from standard input.
int decode_stdin(const job& j, const decode_options& o, const reporter& say);

// o.inputs to o.directory; outputs[k] is the output of o.inputs[k].
int decode_batch(const decode_options& o, const std::vector<std::string>& outputs);

}  // namespace kavomad2::cli
