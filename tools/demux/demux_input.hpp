// kavomad2 decode of what is not an elementary Layer I/II stream: a container
// (its MPEG audio read through libavformat, when the build and the machine
// have it) or Layer III, told from the input's first bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <optional>
#include <span>

#include "decode/drivers.hpp"
#include "demux/avformat_reader.hpp"

namespace kavomad2::cli {

// Decodes j.source when it is a container, or refuses it with a message
// naming what it is (a container this build cannot open, Layer III, a
// container without Layer I/II audio, another codec); returns the exit code.
// Returns nothing for input that takes the elementary path: the audio found
// at [audio_offset, audio_offset + audio_length) begins with Layer I/II
// frames, or nothing else can be told about it.
std::optional<int> decode_if_not_elementary(const job& j, std::uint64_t audio_offset, std::uint64_t audio_length,
                                            const decode_options& o, const reporter& say);

// For kavomad2 info: the container's streams, the one chosen (`wanted`, or
// the first Layer I/II one) and its packets handed to on_bytes, the
// container's metadata.  Nothing for input that takes the elementary path;
// otherwise the exit code, with a refusal said (Layer III, another codec, a
// container without Layer I/II audio or that cannot be opened).
struct container_listing {
    std::string what;    // "MPEG-TS", ...
    std::string format;  // libavformat's name
    std::vector<demux::stream_entry> streams;
    int chosen = -1;
    std::vector<std::pair<std::string, std::string>> metadata;
};
std::optional<int> read_if_container(ByteSource& src, std::uint64_t audio_offset, std::uint64_t audio_length,
                                     int wanted, container_listing& listing,
                                     const std::function<bool(std::span<const std::uint8_t>)>& on_bytes,
                                     const reporter& say);

// For input that streams in: whether its first bytes are a container's (to be
// read whole and handed to decode_source), and whether the audio after its
// tags is Layer III (then said, with true returned).
bool streamed_input_is_container(std::span<const std::uint8_t> head) noexcept;
bool refuse_streamed_layer3(std::span<const std::uint8_t> audio, const reporter& say);

}  // namespace kavomad2::cli
