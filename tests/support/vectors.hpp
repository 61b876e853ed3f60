// Access to the conformance vectors and to files, for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavomad2::test {

// The vectors folder given to the build (KAVOMAD2_VECTORS_DIR); empty when absent.
std::filesystem::path vectors_dir();

std::vector<std::uint8_t> read_file(const std::filesystem::path& p);

// One line of expected-pcm.txt.
struct expected_frame {
    int frame;
    long offset;
    int status;
    int output_bytes;
    std::string sha256;
};
struct expected_stream {
    std::string name;
    std::vector<expected_frame> frames;
    std::string stop;          // "end" or "need_data"
    std::string whole_sha256;  // of the stream's whole PCM
};
std::vector<expected_stream> expected_streams();

// Decodes a whole stream frame by frame from its first byte, as the host of
// the expected hashes does: after status 0 continue at input, stop otherwise
// (a frame that leaves input where it was, as a free-format frame does, fails
// the test instead of looping).
struct decoded_stream {
    std::vector<std::vector<std::int16_t>> frames;  // PCM per frame
    std::vector<long> offsets;                      // input offset of each call
    int final_status = 0;
};
decoded_stream decode_stream(const std::vector<std::uint8_t>& data);

}  // namespace kavomad2::test

// Skips the current test, visibly, when the vectors are not present.
#define KAVOMAD2_REQUIRE_VECTORS()                                                      \
    do {                                                                                \
        if (::kavomad2::test::vectors_dir().empty())                                    \
            GTEST_SKIP() << "conformance vectors not found (set KAVOMAD2_VECTORS_DIR)"; \
    } while (0)
