// Shared pieces of the kavomad2 command-line tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavomad2::cli {

// The sample stream built into the program (samples/sample.mp2).
extern const std::uint8_t sample_data[];
extern const std::size_t sample_size;

// Reads a whole file, or standard input for "-".  On failure returns false and
// sets `error` to a one-line reason.
bool read_input(const std::string& name, std::vector<std::uint8_t>& out, std::string& error);

int run_info(int argc, char** argv);
int run_decode(int argc, char** argv);

// Exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // I/O error, or nothing decodable
inline constexpr int exit_usage = 2;

}  // namespace kavomad2::cli
