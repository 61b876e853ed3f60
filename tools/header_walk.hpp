// The frames of a range of a source by their headers, none decoded: the
// library's header walk (kavomad2x_walk_*), as the stream decoder would find
// them with the same options.
#pragma once

#include <cstdint>

#include "kavomad2.hpp"

namespace kavomad2::cli {

class header_walk {
public:
    header_walk(ByteSource& src, std::uint64_t begin, std::uint64_t end, const StreamOptions& options) {
        const kavomad2x_stream_options o = options.record();
        kavomad2x_walk_create(&o, &ByteSource::read_callback, &src, src.size(), begin, end, &w_);
    }
    ~header_walk() { kavomad2x_walk_destroy(w_); }
    header_walk(const header_walk&) = delete;
    header_walk& operator=(const header_walk&) = delete;

    // The next frame (its header; pcm empty); false at the end of the range.
    bool next(StreamFrame& frame) {
        kavomad2x_stream_frame f;
        f.size = sizeof f;
        if (kavomad2x_walk_next(w_, &f) != KAVOMAD2X_OK) return false;
        frame = StreamFrame::from(f, nullptr);
        return true;
    }

private:
    kavomad2x_walk* w_ = nullptr;
};

}  // namespace kavomad2::cli
