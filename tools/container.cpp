#include "container.hpp"

#include <algorithm>
#include <cstring>

#include "kavomad2/seek.hpp"

namespace kavomad2::container {
namespace {

std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
bool tag_is(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

// RIFF/WAVE: the data chunk of an MPEG (0x0050) file, found by reading the
// chunk headers only.
payload riff_payload(ByteSource& f) noexcept {
    payload r;
    r.riff = true;
    const std::uint64_t n = f.size();
    // the RIFF size may lie; the chunks are walked up to the end of the file
    std::uint64_t at = 12;
    bool have_fmt = false;
    std::uint8_t c[10];
    while (at + 8 <= n && f.read_exact(at, {c, 8})) {
        const std::uint64_t size = le32(c + 4);
        const std::uint64_t body = at + 8;
        const std::uint64_t left = n - body;
        if (tag_is(c, "fmt ")) {
            if (size >= 2 && left >= 2 && f.read_exact(body, {c + 8, 2})) {
                r.riff_format = le16(c + 8);
                have_fmt = true;
            }
        } else if (tag_is(c, "data")) {
            if (!have_fmt) {
                r.issue = problem::riff_no_fmt;
                return r;
            }
            if (r.riff_format != 0x0050) {
                r.issue = problem::riff_not_mpeg;
                return r;
            }
            r.offset = body;
            r.length = size <= left ? size : left;
            if (size > left) r.issue = problem::riff_data_beyond_end;
            return r;
        }
        if (size > left) break;         // a chunk that runs past the end: nothing follows it
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    r.issue = have_fmt && r.riff_format != 0x0050 ? problem::riff_not_mpeg : problem::riff_no_data;
    return r;
}

// Whether the items of an APEv2 tag fill [begin, end) exactly: `count` items,
// each a 32-bit value size, 32-bit flags, a key of 2 to 255 printable
// characters ended by a zero byte, and the value.
bool ape_items_fill(ByteSource& f, std::uint64_t begin, std::uint64_t end, std::uint32_t count) noexcept {
    if (count == 0 || count > (end - begin) / 11) return false;
    std::uint8_t b[8 + 256];
    std::uint64_t at = begin;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < 11) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, end - at));
        if (!f.read_exact(at, {b, n})) return false;
        const std::uint64_t value = le32(b);
        std::size_t key = 0;
        while (8 + key < n && b[8 + key] != 0) {
            if (b[8 + key] < 0x20 || b[8 + key] > 0x7E) return false;
            ++key;
        }
        if (8 + key >= n || key < 2 || key > 255) return false;
        const std::uint64_t item = 8 + key + 1 + value;
        if (item > end - at) return false;
        at += item;
    }
    return at == end;
}

// Whether [begin, end) holds two MPEG audio frames in a row (looked for in
// its first 64 KiB).
bool holds_frames(ByteSource& f, std::uint64_t begin, std::uint64_t end) noexcept {
    std::uint8_t b[1 << 16];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, end - begin));
    if (n < 8 || !f.read_exact(begin, {b, n})) return false;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (!stream_detail::is_sync(b + i)) continue;
        const frame_header h = parse_header(b + i);
        if (!seek_detail::header_accepted(h) || h.bitrate_index == 0) continue;
        const std::size_t next = i + seek_detail::frame_bytes(h);
        if (next + 4 > n || !stream_detail::is_sync(b + next)) continue;
        const frame_header g = parse_header(b + next);
        if (seek_detail::header_accepted(g) && g.layer == h.layer && g.sampling_frequency == h.sampling_frequency) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t id3v2_tag_size(const std::uint8_t* t) noexcept {
    // "ID3", version (not 0xFF), revision (not 0xFF), flags, syncsafe size
    if (t[0] != 'I' || t[1] != 'D' || t[2] != '3' || t[3] == 0xFF || t[4] == 0xFF) return 0;
    if ((t[6] | t[7] | t[8] | t[9]) >= 0x80) return 0;
    std::size_t size = static_cast<std::size_t>(t[6]) << 21 | static_cast<std::size_t>(t[7]) << 14 |
                       static_cast<std::size_t>(t[8]) << 7 | static_cast<std::size_t>(t[9]);
    size += 10;                   // the tag header
    if (t[5] & 0x10) size += 10;  // a footer (ID3v2.4)
    return size;
}

std::uint64_t trailing_tags_start(ByteSource& f, std::uint64_t begin, std::uint64_t end, bool* id3v1, bool* apev2,
                                  problem* issue) noexcept {
    std::uint8_t b[32];
    // ID3v1: the last 128 bytes begin with "TAG"
    if (end - begin >= 128 && f.read_exact(end - 128, {b, 3}) && std::memcmp(b, "TAG", 3) == 0) {
        end -= 128;
        if (id3v1) *id3v1 = true;
    }
    // APEv2: a 32-byte footer "APETAGEX" at the end (before an ID3v1 tag); its
    // size counts the items and the footer, plus a 32-byte header when flagged
    if (end - begin >= 32 && f.read_exact(end - 32, {b, 32}) && std::memcmp(b, "APETAGEX", 8) == 0) {
        if (apev2) *apev2 = true;
        const std::uint64_t size = le32(b + 12);
        const std::uint32_t count = le32(b + 16);
        const bool has_header = (le32(b + 20) & 0x80000000u) != 0;
        const std::uint64_t whole = size + (has_header ? 32 : 0);
        bool real = size >= 32 && whole <= end - begin;
        if (real && has_header) {
            std::uint8_t h[32];
            real = f.read_exact(end - whole, {h, 32}) && std::memcmp(h, "APETAGEX", 8) == 0 && le32(h + 12) == size &&
                   le32(h + 16) == count;
        }
        if (real) real = ape_items_fill(f, end - size, end - 32, count);
        if (!real) {
            if (issue) *issue = problem::ape_size_invalid;
            return end - 32;
        }
        if (issue && holds_frames(f, end - whole, end)) *issue = problem::tag_holds_frames;
        end -= whole;
    }
    return end;
}

std::size_t trailing_tags_start(std::span<const std::uint8_t> f, bool* id3v1, bool* apev2, problem* issue) noexcept {
    MemorySource src(f);
    return static_cast<std::size_t>(trailing_tags_start(src, 0, f.size(), id3v1, apev2, issue));
}

payload find_audio_payload(ByteSource& f) noexcept {
    const std::uint64_t n = f.size();
    std::uint8_t head[12];
    if (n >= 12 && f.read_exact(0, head) && tag_is(head, "RIFF") && tag_is(head + 8, "WAVE")) return riff_payload(f);

    payload r;
    std::uint64_t start = 0;
    // ID3v2 tags, possibly several in a row
    std::uint8_t t[10];
    while (n - start >= 10 && f.read_exact(start, t)) {
        const std::size_t size = id3v2_tag_size(t);
        if (size == 0) break;
        ++r.id3v2_tags;
        if (size > n - start) {
            r.issue = problem::id3v2_beyond_end;
            start = n;
            break;
        }
        start += size;
    }
    const std::uint64_t end = trailing_tags_start(f, start, n, &r.id3v1, &r.apev2, &r.issue);
    r.offset = start;
    r.length = end - start;
    return r;
}

payload find_audio_payload(std::span<const std::uint8_t> file) noexcept {
    MemorySource src(file);
    return find_audio_payload(src);
}

const char* describe(problem p) noexcept {
    switch (p) {
        case problem::none: return "no problem";
        case problem::id3v2_beyond_end: return "ID3v2 tag size runs past the end of the file";
        case problem::ape_size_invalid:
            return "APEv2 footer without the tag it describes (only the footer was removed)";
        case problem::riff_not_mpeg: return "RIFF/WAVE file does not hold MPEG audio (format tag is not 0x0050)";
        case problem::riff_no_fmt: return "RIFF/WAVE file has no format chunk before its data";
        case problem::riff_no_data: return "RIFF/WAVE file has no data chunk";
        case problem::riff_data_beyond_end: return "RIFF/WAVE data chunk size runs past the end of the file";
        case problem::tag_holds_frames: return "the APEv2 tag at the end holds MPEG audio frames (removed with it)";
    }
    return "unknown problem";
}

}  // namespace kavomad2::container
