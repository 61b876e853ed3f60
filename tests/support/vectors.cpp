/*
 * Loads the recorded PCM hashes and runs the decoder over a whole stream, so a test can compare
 * the two frame by frame. expected_streams() parses a text list into one entry per stream, while
 * decode_stream() drives the C decoder through Init, repeated decode calls and Exit on a fresh
 * state. Both locate frames by byte offset from the start of the stream.
 */
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "kavomad2.h"

namespace kavomad2::test {

std::filesystem::path vectors_dir() {
    const std::filesystem::path p = KAVOMAD2_VECTORS_DIR;
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception, so callers
    // only test for an empty path.
    return std::filesystem::is_regular_file(p / "iso" / "expected-pcm.txt", ec) ? p : std::filesystem::path{};
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<expected_stream> expected_streams() {
    std::vector<expected_stream> out;
    std::ifstream in(vectors_dir() / "iso" / "expected-pcm.txt");
    std::string line;
    // "status=0" gives "0"; without '=', npos + 1 wraps to 0 and the whole token is kept.
    auto field = [](const std::string& tok) { return tok.substr(tok.find('=') + 1); };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string name, second;
        ls >> name >> second;
        // Only adjacent lines with the same name are merged; a name that returns later starts a
        // second entry.
        if (out.empty() || out.back().name != name) out.push_back({name, {}, {}, {}});
        if (second == "call") continue;  // the call that ended the stream, e.g. need_data
        if (second == "end") {
            std::string frames, stop, bytes, sha;
            ls >> frames >> stop >> bytes >> sha;
            out.back().stop = field(stop);
            out.back().whole_sha256 = field(sha);
            continue;
        }
        std::string offset, status, output_bytes, sha;
        ls >> offset >> status >> output_bytes >> sha;
        out.back().frames.push_back({std::stoi(field(second)), std::stol(field(offset)), std::stoi(field(status)),
                                     std::stoi(field(output_bytes)), field(sha)});
    }
    return out;
}

decoded_stream decode_stream(const std::vector<std::uint8_t>& data) {
    decoded_stream out;
    // the input in an exact-size heap block, so a read past it is caught
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[data.size() ? data.size() : 1]);
    if (!data.empty()) std::memcpy(block.get(), data.data(), data.size());
    auto state = std::make_unique<decoder_state>();
    frame_header header{};
    KavoMPEGAudioDecode2Init(state.get(), &header);
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io{};
    io.input = block.get();
    io.output = pcm.data();
    const std::uint8_t* end = block.get() + data.size();
    for (;;) {
        // Recomputed on each pass because the decoder advances io.input: 417 bytes left give 3336
        // bits.
        io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
        const long offset = static_cast<long>(io.input - block.get());
        KavoMPEGAudioDecode2(&io, state.get(), &header);
        out.final_status = io.status;
        if (io.status != STATUS_OK) break;
        out.offsets.push_back(offset);
        // Two bytes per sample, so 4608 bytes copy 2304 values; the copy is needed because the
        // next call reuses pcm.
        out.frames.emplace_back(pcm.begin(), pcm.begin() + io.output_bytes / 2);
        if (io.input == block.get() + offset) {
            // a free-format frame has no length to advance by: fail instead of looping
            ADD_FAILURE() << "the frame at byte " << offset << " does not move input (free format?)";
            break;
        }
        // Tested after the call, so empty data still gets one call, with 0 bits.
        if (io.input >= end) break;
    }
    KavoMPEGAudioDecode2Exit(state.get());
    return out;
}

}  // namespace kavomad2::test
