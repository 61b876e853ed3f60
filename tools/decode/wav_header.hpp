// WAV headers for 16-bit PCM: RIFF/WAVE while the sizes fit its 32-bit
// fields, RF64 (a 'ds64' chunk with the 64-bit sizes) beyond.  Pure functions
// of the format and the data size, so that the choice is testable without
// writing gigabytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kavomad2::cli {

struct pcm_format {
    std::uint32_t rate = 0;      // Hz
    std::uint16_t channels = 0;  // 1 or 2
};

// The largest data chunk a RIFF/WAVE header can describe: its RIFF size
// (36 + data, plus a pad byte when the data is odd) must stay below
// 0xFFFFFFFF, the value that means "unknown, until the end of the file".
inline constexpr std::uint64_t riff_max_data = 0xFFFFFFFFull - 1 - 36;

// Header sizes: 'RIFF' + 'fmt ' + 'data' headers; RF64 adds the 'ds64' chunk.
inline constexpr std::size_t riff_header_size = 44;
inline constexpr std::size_t rf64_header_size = 80;
inline constexpr std::size_t ds64_chunk_size = 28;  // the chunk body: three 64-bit sizes, a table length

struct wav_header {
    std::array<std::uint8_t, rf64_header_size> bytes{};
    std::size_t size = 0;  // riff_header_size or rf64_header_size
    bool rf64() const noexcept { return size == rf64_header_size; }
    std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

// The header for `data_bytes` of PCM: RIFF/WAVE when data_bytes <= max_data,
// RF64 otherwise ('RF64', then 'ds64' with the RIFF size, the data size and
// the sample frames, the 32-bit RIFF and data sizes 0xFFFFFFFF).  Without a
// size (output that cannot be rewritten at the end): RIFF/WAVE with both sizes
// 0xFFFFFFFF, which readers take as "until the end of the file".  max_data is
// riff_max_data except in tests.
wav_header make_wav_header(pcm_format format, std::optional<std::uint64_t> data_bytes,
                           std::uint64_t max_data = riff_max_data) noexcept;

}  // namespace kavomad2::cli
