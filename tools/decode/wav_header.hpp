// WAV headers for the tool's PCM: RIFF/WAVE while the sizes fit its 32-bit
// fields, RF64 (a 'ds64' chunk with the 64-bit sizes) beyond.  Pure functions
// of the format and the data size, so that the choice is testable without
// writing gigabytes.
//
//   s16  format 1 (PCM), a 16-byte 'fmt ' chunk: 44 bytes of header
//   s24  WAVE_FORMAT_EXTENSIBLE (0xFFFE), 24 valid bits in 3-byte containers,
//   s32  ... 32 valid bits in 4 bytes; both with the PCM subformat and the
//        speaker mask of mono (centre) or stereo (left, right): 68 bytes
//   f32  format 3 (IEEE float) with cbSize 0 and the 'fact' chunk (its sample
//        frames) that non-PCM formats carry: 58 bytes
// RF64 adds the 36 bytes of 'ds64' after 'WAVE' in every format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kavomad2::cli {

// The sample formats of the output (little-endian; s24 in 3 bytes).
enum class sample_format : std::uint8_t { s16, s24, s32, f32 };

constexpr unsigned sample_bytes(sample_format f) noexcept {
    return f == sample_format::s16 ? 2u : f == sample_format::s24 ? 3u : 4u;
}

struct pcm_format {
    std::uint32_t rate = 0;      // Hz
    std::uint16_t channels = 0;  // 1 or 2
    sample_format sample = sample_format::s16;
    unsigned frame_bytes() const noexcept { return sample_bytes(sample) * channels; }
};

// The largest data chunk a RIFF/WAVE header of 16-bit PCM can describe: its
// RIFF size (36 + data, plus a pad byte when the data is odd) must stay below
// 0xFFFFFFFF, the value that means "unknown, until the end of the file".
inline constexpr std::uint64_t riff_max_data = 0xFFFFFFFFull - 1 - 36;

// Header sizes of 16-bit PCM: 'RIFF' + 'fmt ' + 'data' headers; RF64 adds
// the 'ds64' chunk (ds64_shift bytes) in every format.
inline constexpr std::size_t riff_header_size = 44;
inline constexpr std::size_t ds64_chunk_size = 28;  // the chunk body: three 64-bit sizes, a table length
inline constexpr std::size_t ds64_shift = 8 + ds64_chunk_size;
inline constexpr std::size_t rf64_header_size = riff_header_size + ds64_shift;
inline constexpr std::size_t max_header_size = 68 + ds64_shift;

// The size of the RIFF/WAVE header of a format (without 'ds64'), and the
// largest data chunk it describes (riff_max_data for s16).
std::size_t riff_header_size_of(sample_format f) noexcept;
std::uint64_t riff_max_data_of(sample_format f) noexcept;

struct wav_header {
    std::array<std::uint8_t, max_header_size> bytes{};
    std::size_t size = 0;
    bool is_rf64 = false;
    bool rf64() const noexcept { return is_rf64; }
    std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

// The header for `data_bytes` of PCM: RIFF/WAVE when data_bytes <= max_data,
// RF64 otherwise ('RF64', then 'ds64' with the RIFF size, the data size and
// the sample frames, the 32-bit RIFF, data and fact sizes 0xFFFFFFFF).
// Without a size (output that cannot be rewritten at the end): RIFF/WAVE
// with both sizes 0xFFFFFFFF, which readers take as "until the end of the
// file", and a fact count of 0 (none known).  max_data is the format's
// riff_max_data_of except in tests.
wav_header make_wav_header(pcm_format format, std::optional<std::uint64_t> data_bytes,
                           std::optional<std::uint64_t> max_data = std::nullopt) noexcept;

}  // namespace kavomad2::cli
