#include "container.hpp"

#include <cstring>

namespace kavomad2::container {
namespace {

std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
bool tag_is(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

// RIFF/WAVE: the data chunk of an MPEG (0x0050) file.
payload riff_payload(std::span<const std::uint8_t> f) noexcept {
    payload r;
    r.riff = true;
    const std::size_t n = f.size();
    // the RIFF size may lie; the chunks are walked up to the end of the file
    std::size_t at = 12;
    bool have_fmt = false;
    while (at + 8 <= n) {
        const std::uint8_t* c = f.data() + at;
        const std::size_t size = le32(c + 4);
        const std::size_t body = at + 8;
        const std::size_t left = n - body;
        if (tag_is(c, "fmt ")) {
            if (size >= 2 && left >= 2) {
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
        if (size > left) break;  // a chunk that runs past the end: nothing follows it
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    r.issue = have_fmt && r.riff_format != 0x0050 ? problem::riff_not_mpeg : problem::riff_no_data;
    return r;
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

std::size_t trailing_tags_start(std::span<const std::uint8_t> f, bool* id3v1, bool* apev2, problem* issue) noexcept {
    const std::uint8_t* d = f.data();
    std::size_t end = f.size();
    // ID3v1: the last 128 bytes begin with "TAG"
    if (end >= 128 && std::memcmp(d + end - 128, "TAG", 3) == 0) {
        end -= 128;
        if (id3v1) *id3v1 = true;
    }
    // APEv2: a 32-byte footer "APETAGEX" at the end (before an ID3v1 tag); its
    // size counts the items and the footer, plus a 32-byte header when flagged
    if (end >= 32 && std::memcmp(d + end - 32, "APETAGEX", 8) == 0) {
        const std::uint8_t* foot = d + end - 32;
        std::size_t size = le32(foot + 12);
        if (le32(foot + 20) & 0x80000000u) size += 32;
        if (apev2) *apev2 = true;
        if (size < 32 || size > end) {
            if (issue) *issue = problem::ape_size_invalid;
            size = 32;
        }
        end -= size;
    }
    return end;
}

payload find_audio_payload(std::span<const std::uint8_t> f) noexcept {
    const std::size_t n = f.size();
    const std::uint8_t* d = f.data();
    if (n >= 12 && tag_is(d, "RIFF") && tag_is(d + 8, "WAVE")) return riff_payload(f);

    payload r;
    std::size_t start = 0;
    // ID3v2 tags, possibly several in a row
    while (n - start >= 10) {
        const std::size_t size = id3v2_tag_size(d + start);
        if (size == 0) break;
        ++r.id3v2_tags;
        if (size > n - start) {
            r.issue = problem::id3v2_beyond_end;
            start = n;
            break;
        }
        start += size;
    }
    const std::size_t end = start + trailing_tags_start(f.subspan(start), &r.id3v1, &r.apev2, &r.issue);
    r.offset = start;
    r.length = end - start;
    return r;
}

const char* describe(problem p) noexcept {
    switch (p) {
        case problem::none: return "no problem";
        case problem::id3v2_beyond_end: return "ID3v2 tag size runs past the end of the file";
        case problem::ape_size_invalid: return "APEv2 tag has an invalid size";
        case problem::riff_not_mpeg: return "RIFF/WAVE file does not hold MPEG audio (format tag is not 0x0050)";
        case problem::riff_no_fmt: return "RIFF/WAVE file has no format chunk before its data";
        case problem::riff_no_data: return "RIFF/WAVE file has no data chunk";
        case problem::riff_data_beyond_end: return "RIFF/WAVE data chunk size runs past the end of the file";
    }
    return "unknown problem";
}

}  // namespace kavomad2::container
