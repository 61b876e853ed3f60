#include "streamed_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavomad2::cli {
namespace {

// Bytes read per read() call, and the least a next() hands out.
constexpr std::size_t kPiece = 16384;

std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// An APEv2 tag header at p (32 bytes): "APETAGEX", version 2000, flags with
// "this is the header" (bit 29); the tag's size with the header (the size
// field counts the items and the footer), 0 when p holds none.
std::uint64_t ape_header_tag_bytes(const std::uint8_t* p) noexcept {
    if (std::memcmp(p, "APETAGEX", 8) != 0 || le32(p + 8) != 2000) return 0;
    if ((le32(p + 20) & (1u << 29)) == 0) return 0;
    const std::uint64_t size = le32(p + 12);
    return size >= 32 ? size + 32 : 0;
}

std::string kib(std::uint64_t bytes) { return std::to_string(bytes >> 10) + " KiB"; }

}  // namespace

bool streamed_input::read_some() {
    const std::size_t at = pending_.size();
    pending_.resize(at + kPiece);
    for (;;) {
        const auto n = ::read(fd_, pending_.data() + at, kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno != 0 ? errno : EIO;
            pending_.resize(at);
            return false;
        }
        if (n == 0) at_eof_ = true;
        pending_.resize(at + static_cast<std::size_t>(n));
        return true;
    }
}

void streamed_input::drop_front(std::size_t n) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_at_ += n;
}

streamed_input::opening streamed_input::open(bool (*read_whole)(std::span<const std::uint8_t>) noexcept) {
    while (!at_eof_ && pending_.size() < kHead) {
        if (!read_some()) return opening::read_error;
    }
    if ((pending_.size() >= 4 && std::memcmp(pending_.data(), "RIFF", 4) == 0) ||
        (read_whole != nullptr && read_whole(pending_))) {
        while (!at_eof_) {
            if (!read_some()) return opening::read_error;
        }
        return opening::whole;
    }
    // ID3v2 tags, skipped as they stream by
    for (;;) {
        while (!at_eof_ && pending_.size() < 10) {
            if (!read_some()) return opening::read_error;
        }
        const std::size_t tag = pending_.size() >= 10 ? container::id3v2_tag_size(pending_.data()) : 0;
        if (tag == 0) break;
        ++id3v2_tags_;
        for (std::size_t left = tag;;) {
            const std::size_t n = std::min(left, pending_.size());
            if (id3v2_tags_ == 1 && first_tag_.size() < kTagKeep) {
                const std::size_t keep = std::min(n, kTagKeep - first_tag_.size());
                first_tag_.insert(first_tag_.end(), pending_.begin(),
                                  pending_.begin() + static_cast<std::ptrdiff_t>(keep));
            }
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            left -= n;
            skipped_ += n;
            if (left == 0) break;
            if (at_eof_) return opening::id3v2_beyond_end;
            if (!read_some()) return opening::read_error;
        }
    }
    while (!at_eof_ && pending_.size() < kHead) {
        if (!read_some()) return opening::read_error;
    }
    return opening::audio;
}

// How many bytes at the front of pending_ are audio for certain: all but the
// tail held back, and none from an APEv2 header on while its tag may still
// end the input.
std::size_t streamed_input::releasable() {
    const std::uint64_t end = pending_at_ + pending_.size();
    for (;;) {
        if (holding_ && end > hold_until_) {  // the input goes on past the tag (and an ID3v1 tag): no end tag
            holding_ = false;
            scanned_ = hold_at_ + 1;
        }
        if (holding_) break;
        // the next header, searched in what has not been searched
        std::uint64_t i = std::max(scanned_, pending_at_);
        bool found = false;
        for (; i + 32 <= end; ++i) {
            const std::uint8_t* p = pending_.data() + (i - pending_at_);
            if (*p != 'A') {
                const void* a = std::memchr(p, 'A', static_cast<std::size_t>(end - 32 - i + 1));
                if (a == nullptr) {
                    i = end - 32 + 1;
                    break;
                }
                i += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(a) - p);
                p = static_cast<const std::uint8_t*>(a);
            }
            const std::uint64_t whole = ape_header_tag_bytes(p);
            if (whole == 0) continue;
            if (whole > kApeHoldLimit) {  // not held: noted, for a warning should it end the input
                oversized_at_ = i;
                oversized_end_ = i + whole;
                continue;
            }
            holding_ = true;
            hold_at_ = i;
            hold_until_ = i + whole + 128;
            found = true;
            break;
        }
        scanned_ = found ? i : std::max<std::uint64_t>(i, scanned_);
        if (!found) break;
    }
    std::size_t n = pending_.size() > kTailHold ? pending_.size() - kTailHold : 0;
    if (holding_) n = std::min(n, static_cast<std::size_t>(hold_at_ - pending_at_));
    return n;
}

bool streamed_input::next(std::span<const std::uint8_t>& audio) {
    drop_front(given_);
    given_ = 0;
    for (;;) {
        const std::size_t n = releasable();
        if (n >= kPiece) {
            audio = {pending_.data(), n};
            given_ = n;
            handed_ += n;
            return true;
        }
        if (at_eof_ || !read_some()) return false;
    }
}

streamed_input::ending streamed_input::finish() {
    drop_front(given_);
    given_ = 0;
    ending e;
    const std::size_t end = container::trailing_tags_start(pending_, &e.id3v1, &e.apev2, &e.issue);
    e.audio = {pending_.data(), end};
    e.tail = std::span<const std::uint8_t>(pending_).subspan(end);
    handed_ += end;
    const std::uint64_t tags_end = pending_at_ + pending_.size() - (e.id3v1 ? 128 : 0);
    if (oversized_end_ != 0 && oversized_end_ == tags_end) {
        e.warning = "an APEv2 tag of " + std::to_string(oversized_end_ - oversized_at_) + " bytes at byte " +
                    std::to_string(skipped_ + oversized_at_) + " is larger than the " +
                    std::to_string(kApeHoldLimit >> 20) +
                    " MiB standard input holds back: it was decoded as audio (only its footer was removed)";
        e.issue = container::problem::none;
    } else if (e.issue == container::problem::ape_size_invalid && tags_end - pending_at_ >= 32) {
        // a footer whose tag begins before what was held back, without a
        // header to announce it
        // (a header within the limit would have been held: one that was not
        // is not there, as the file path finds too)
        const std::uint8_t* f = pending_.data() + (tags_end - pending_at_ - 32);
        const bool has_header = (le32(f + 20) & 0x80000000u) != 0;
        const std::uint64_t whole = le32(f + 12) + (has_header ? 32 : 0);
        if ((!has_header || whole > kApeHoldLimit) && whole > tags_end - pending_at_ && whole <= tags_end) {
            e.warning = "the APEv2 footer at the end declares a tag of " + std::to_string(whole) +
                        " bytes, more than standard input holds back without a tag header (" + kib(kTailHold) +
                        "): only the footer was removed";
            e.issue = container::problem::none;
        }
    }
    return e;
}

}  // namespace kavomad2::cli
