// The words of the tags people put on MPEG audio files: title, artist,
// album, year, comment and track from ID3v2 (2.2, 2.3, 2.4) at the start,
// APEv2 and ID3v1 at the end.
//
// read_tags is pure and bounded: it reads the input only through `read_at`,
// at most kMaxTagBytes of each tag (titles come first; cover art beyond that
// is not read), in steps linear in what it read, and every text it returns
// is valid UTF-8 of at most kMaxField bytes.  A field comes from the first
// tag that has it: ID3v2, then APEv2, then ID3v1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kavomad2::tags {

inline constexpr std::size_t kMaxTagBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxField = 4096;

struct fields {
    std::string title, artist, album, year, comment, track;
    bool id3v2 = false, apev2 = false, id3v1 = false;  // which tags were found
};

// Reads up to out.size() bytes at `offset` of the input; fewer (0) where it
// has none there.
using reader = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The tags of an input of `size` bytes.
fields read_tags(const reader& read_at, std::uint64_t size);

// The same for bytes in memory (the fuzzer's entry).
fields read_tags(std::span<const std::uint8_t> input);

}  // namespace kavomad2::tags
