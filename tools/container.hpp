// Finding the MPEG audio inside the files people have (the library's
// kavomad2x_find_payload, in the tool's terms): ID3v2 tags at the start
// (footer flag included), APEv2 and ID3v1 tags at the end, or the data chunk of
// a RIFF/WAVE file whose format tag is 0x0050 (MPEG).
//
// find_audio_payload is pure and bounded: it reads only bytes of `file`, does a
// number of steps linear in file.size() at most, and its result always lies
// within the file (offset + length <= file.size()).  It reads a file through a
// ByteSource: the few headers it needs, by seeking, never the whole file.
//
// An APEv2 tag at the end is trusted only when it is really there: its header
// (when the footer announces one) matches the footer and its items fill the
// space the footer claims.  A footer alone removes only its own 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kavomad2/source.hpp"
#include "kavomad2x.h"

namespace kavomad2::container {

using kavomad2::ByteSource;

enum class problem : std::uint8_t {
    none,
    id3v2_beyond_end,      // an ID3v2 tag's size runs past the end of the file
    ape_size_invalid,      // an APEv2 footer without its header or items where it says: only the footer was removed
    riff_not_mpeg,         // a RIFF/WAVE file whose format is not MPEG audio (0x0050)
    riff_no_fmt,           // a RIFF/WAVE file without a format chunk before its data chunk
    riff_no_data,          // a RIFF/WAVE file without a data chunk
    riff_data_beyond_end,  // the data chunk's size runs past the end of the file (the rest is used)
    tag_holds_frames,      // the APEv2 tag removed at the end holds what reads as MPEG audio frames
};

struct payload {
    std::uint64_t offset = 0;       // first byte of the MPEG audio
    std::uint64_t length = 0;       // its length in bytes
    unsigned id3v2_tags = 0;        // ID3v2 tags skipped at the start
    bool id3v1 = false;             // an ID3v1 tag was removed at the end
    bool apev2 = false;             // an APEv2 tag was removed at the end
    bool riff = false;              // the audio is a RIFF/WAVE data chunk
    std::uint16_t riff_format = 0;  // the format tag of a RIFF/WAVE file
    problem issue = problem::none;
    // True when the payload should not be decoded (riff_not_mpeg, riff_no_fmt, riff_no_data).
    bool fatal() const noexcept {
        return issue == problem::riff_not_mpeg || issue == problem::riff_no_fmt || issue == problem::riff_no_data;
    }
};

payload find_audio_payload(std::span<const std::uint8_t> file) noexcept;
payload find_audio_payload(ByteSource& file) noexcept;

// The pieces it is made of, for inputs that arrive as a stream:
// - the whole size of the ID3v2 tag whose 10-byte header is at `header`
//   (header, body and footer), or 0 when those bytes are no ID3v2 header;
std::size_t id3v2_tag_size(const std::uint8_t* header) noexcept;
// - where the ID3v1 and APEv2 tags at the end of `data` begin (data.size()
//   when there are none); the flags and the problem are set when not null.
std::size_t trailing_tags_start(std::span<const std::uint8_t> data, bool* id3v1 = nullptr, bool* apev2 = nullptr,
                                problem* issue = nullptr) noexcept;
// - the same for the bytes [begin, end) of a source.
std::uint64_t trailing_tags_start(ByteSource& file, std::uint64_t begin, std::uint64_t end, bool* id3v1 = nullptr,
                                  bool* apev2 = nullptr, problem* issue = nullptr) noexcept;

// A short description of a problem, e.g. "ID3v2 tag size runs past the end of the file".
const char* describe(problem p) noexcept;

}  // namespace kavomad2::container
