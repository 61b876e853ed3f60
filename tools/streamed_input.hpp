// An input that cannot be seeked (standard input, a pipe, a FIFO, a device)
// read as it arrives, in pieces, in constant memory: the ID3v2 tags at its
// start skipped as they stream by, the bytes at its end held back until the
// input ends, so that its ID3v1 and APEv2 tags are removed as from a file.
//
// Held back: the last 16 KiB (kTailHold: an ID3v1 tag, a footer-only APEv2
// tag of that size); and from the header of an APEv2 tag on (a header, as
// taggers write before large items such as cover art) as many bytes as that
// header declares, up to kApeHoldLimit, until the input goes on past the
// tag's end (it was no end tag) or ends (the tag is removed).  A tag beyond
// the limit is decoded as audio, with one warning when it did end the input.
//
// A RIFF/WAVE input (or a container, as the caller tells) is read whole (its
// data chunk is found as in a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container.hpp"

namespace kavomad2::cli {

class streamed_input {
public:
    static constexpr std::size_t kTailHold = 16384;
    static constexpr std::uint64_t kApeHoldLimit = std::uint64_t{64} << 20;

    explicit streamed_input(int fd) noexcept : fd_(fd) {}
    streamed_input(const streamed_input&) = delete;
    streamed_input& operator=(const streamed_input&) = delete;

    enum class opening {
        audio,             // next() gives the audio
        whole,             // a RIFF/WAVE file (or what read_whole took), read whole into whole()
        read_error,        // errno in error_number()
        id3v2_beyond_end,  // an ID3v2 tag runs past the end of the input
    };
    // Bytes read before the audio is handed out (kHead: a container's
    // signature, the first frames), at the start and after the ID3v2 tags.
    static constexpr std::size_t kHead = 16384;
    // Reads the start of the input: reads it whole when it is a RIFF file or
    // read_whole (when given) says so of its first kHead bytes; otherwise
    // skips its ID3v2 tags and reads the first kHead bytes of the audio
    // (head()).
    opening open(bool (*read_whole)(std::span<const std::uint8_t>) noexcept = nullptr);
    // After open(): the first bytes of the audio (before next()).
    std::span<const std::uint8_t> head() const noexcept { return pending_; }

    // The next bytes that are audio for certain (none of them held back);
    // false at the end of the input or on a read error (read_failed()).  The
    // span stays valid until the next call.
    bool next(std::span<const std::uint8_t>& audio);

    // After next() returned false without a read error: the rest of the
    // audio (the held-back bytes less the end tags), and what was found.
    struct ending {
        std::span<const std::uint8_t> audio;
        bool id3v1 = false, apev2 = false;
        container::problem issue = container::problem::none;
        std::string warning;                 // a tag that could not be removed, when not empty
        std::span<const std::uint8_t> tail;  // the bytes after the audio (the end tags), valid as `audio`
    };
    ending finish();

    bool read_failed() const noexcept { return error_ != 0; }
    int error_number() const noexcept { return error_; }
    // ID3v2 tags and bytes skipped at the start (stream offsets of the audio
    // count from there).
    unsigned id3v2_tags() const noexcept { return id3v2_tags_; }
    std::uint64_t skipped() const noexcept { return skipped_; }
    // The first bytes of the input when it began with an ID3v2 tag (up to
    // kTagKeep of them: the tag's words come first), for its titles.
    static constexpr std::size_t kTagKeep = std::size_t{1} << 20;
    std::span<const std::uint8_t> first_tag() const noexcept { return first_tag_; }
    // The audio handed out by next() and finish(): its length.
    std::uint64_t audio_bytes() const noexcept { return handed_; }
    // A RIFF input (opening::whole), whole.
    std::vector<std::uint8_t>& whole() noexcept { return pending_; }

private:
    bool read_some();  // false on a read error
    void drop_front(std::size_t n);
    std::size_t releasable();

    int fd_;
    int error_ = 0;
    bool at_eof_ = false;
    std::vector<std::uint8_t> pending_;  // read, not yet handed out
    std::vector<std::uint8_t> first_tag_;
    std::size_t given_ = 0;         // the front of pending_ handed out by the last next()
    std::uint64_t pending_at_ = 0;  // input offset of pending_[0] (after the ID3v2 tags: audio offset)
    unsigned id3v2_tags_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t handed_ = 0;
    // an APEv2 header being held: where (audio offset), and up to where the
    // input must go on for it to be no end tag; the search goes on after `scanned_`
    bool holding_ = false;
    std::uint64_t hold_at_ = 0, hold_until_ = 0;
    std::uint64_t scanned_ = 0;
    // a header of a tag larger than kApeHoldLimit: where it ends
    std::uint64_t oversized_at_ = 0, oversized_end_ = 0;
};

}  // namespace kavomad2::cli
