// Containers read through libavformat, loaded on first use (dlopen): a decode
// of an elementary stream never pays for loading it, and a machine without it
// runs the tool all the same.  The library is used for its demuxers only; the
// decoding stays kavomad2's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kavomad2/source.hpp"

namespace kavomad2::demux {

// Whether this build can read containers at all (libavformat's headers were
// found when it was built).
bool avformat_built() noexcept;

// Whether libavformat loads on this machine; `why` says what is missing when
// it does not.
bool avformat_available(std::string& why);

// libavformat's probe of the first bytes of an input: the short name of the
// format it takes them for (e.g. "ogg", "mp3"), or "" when it takes them for
// nothing or cannot be loaded; `score` is its certainty, 1 to 100.
std::string avformat_probe(std::span<const std::uint8_t> head, int& score);

struct stream_entry {
    int index = 0;       // in the container, as ffprobe numbers them (#0:N)
    std::string type;    // "audio", "video", "subtitle", "data", ...
    std::string codec;   // libavcodec's short name: "mp2", "mp3", "aac", "h264", ...
    int mpeg_layer = 0;  // MPEG audio: 1, 2 or 3; 0 for anything else
};

class avformat_reader {
public:
    avformat_reader();
    ~avformat_reader();
    avformat_reader(const avformat_reader&) = delete;
    avformat_reader& operator=(const avformat_reader&) = delete;

    // Opens the container the source holds and reads its table of streams;
    // false with `error` set when libavformat cannot.
    bool open(ByteSource& source, std::string& error);

    // The format libavformat found ("mpegts", "matroska,webm", ...).
    std::string format_name() const;
    const std::vector<stream_entry>& streams() const noexcept { return streams_; }
    // The container's metadata (title, artist, ...), then stream `index`'s,
    // as key and value pairs (keys as libavformat gives them).
    std::vector<std::pair<std::string, std::string>> metadata(int index) const;

    // Hands the bytes of every packet of stream `index` to on_bytes, in the
    // order of the container, until the end or until on_bytes returns false.
    // False with `error` set when the container cannot be read on (the bytes
    // up to there have been handed out).
    bool read(int index, const std::function<bool(std::span<const std::uint8_t>)>& on_bytes, std::string& error);

private:
    void find_layers();

    struct state;
    std::unique_ptr<state> s_;
    std::vector<stream_entry> streams_;
};

}  // namespace kavomad2::demux
