// Tags and wrappers around MPEG audio (kavomad2x_find_payload and its pieces).
#pragma once

#include <cstdint>

#include "kavomad2x.h"
#include "stream/seek_decoder.hpp"

namespace kavomad2::stream {

// The whole size of the ID3v2 tag whose 10-byte header is at t, or 0.
std::uint64_t id3v2_size(const std::uint8_t* t) noexcept;
// Where the ID3v1 and APEv2 tags at the end of [begin, end) begin; sets
// r.id3v1, r.apev2 and r.problem.
std::uint64_t end_tags(const source& f, std::uint64_t begin, std::uint64_t end, kavomad2x_payload& r) noexcept;
// The audio of the whole source (r zeroed by the caller).
void find_payload(const source& f, kavomad2x_payload& r) noexcept;

}  // namespace kavomad2::stream
