// Where the MPEG audio lies inside a file: tags at the start and the end, or
// the data chunk of a RIFF/WAVE file (kavomad2x_find_payload).
#include "stream/payload.hpp"

#include <algorithm>
#include <cstring>

#include "stream/walk.hpp"

namespace kavomad2::stream {
namespace {

std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
bool tag_is(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

// RIFF/WAVE: the data chunk of an MPEG (0x0050) file, found by reading the
// chunk headers only.
void riff_payload(const source& f, kavomad2x_payload& r) noexcept {
    r.riff = 1;
    const std::uint64_t n = f.size;
    // the RIFF size may lie; the chunks are walked up to the end of the file
    std::uint64_t at = 12;
    bool have_fmt = false;
    std::uint8_t c[10];
    while (at + 8 <= n && f.read_exact(at, c, 8)) {
        const std::uint64_t size = le32(c + 4);
        const std::uint64_t body = at + 8;
        const std::uint64_t left = n - body;
        if (tag_is(c, "fmt ")) {
            if (size >= 2 && left >= 2 && f.read_exact(body, c + 8, 2)) {
                r.riff_format = le16(c + 8);
                have_fmt = true;
            }
        } else if (tag_is(c, "data")) {
            if (!have_fmt) {
                r.problem = KAVOMAD2X_PAYLOAD_RIFF_NO_FMT;
                return;
            }
            if (r.riff_format != 0x0050) {
                r.problem = KAVOMAD2X_PAYLOAD_RIFF_NOT_MPEG;
                return;
            }
            r.offset = body;
            r.length = size <= left ? size : left;
            if (size > left) r.problem = KAVOMAD2X_PAYLOAD_RIFF_DATA_BEYOND_END;
            return;
        }
        if (size > left) break;         // a chunk that runs past the end: nothing follows it
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    r.problem = have_fmt && r.riff_format != 0x0050 ? KAVOMAD2X_PAYLOAD_RIFF_NOT_MPEG : KAVOMAD2X_PAYLOAD_RIFF_NO_DATA;
}

// Whether the items of an APEv2 tag fill [begin, end) exactly: `count` items,
// each a 32-bit value size, 32-bit flags, a key of 2 to 255 printable
// characters ended by a zero byte, and the value.
bool ape_items_fill(const source& f, std::uint64_t begin, std::uint64_t end, std::uint32_t count) noexcept {
    if (count == 0 || count > (end - begin) / 11) return false;
    std::uint8_t b[8 + 256];
    std::uint64_t at = begin;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < 11) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, end - at));
        if (!f.read_exact(at, b, n)) return false;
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
bool holds_frames(const source& f, std::uint64_t begin, std::uint64_t end) noexcept {
    std::uint8_t b[1 << 16];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, end - begin));
    if (n < 8 || !f.read_exact(begin, b, n)) return false;
    auto accepted = [](header_bits h) {
        return (h.layer() == 1 || h.layer() == 2) && h.bitrate_index() != 15 && h.sampling_frequency() != 3;
    };
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (!is_sync(b + i)) continue;
        const header_bits h = read_bits(b + i);
        if (!accepted(h) || h.bitrate_index() == 0) continue;
        const std::size_t next =
            i + static_cast<std::size_t>(facts::padded_frame_bytes(h.layer(), h.kbps(), h.rate_hz(), h.padding_bit()));
        if (next + 4 > n || !is_sync(b + next)) continue;
        const header_bits g = read_bits(b + next);
        if (accepted(g) && g.layer() == h.layer() && g.sampling_frequency() == h.sampling_frequency()) return true;
    }
    return false;
}

}  // namespace

std::uint64_t id3v2_size(const std::uint8_t* t) noexcept {
    // "ID3", version (not 0xFF), revision (not 0xFF), flags, syncsafe size
    if (t[0] != 'I' || t[1] != 'D' || t[2] != '3' || t[3] == 0xFF || t[4] == 0xFF) return 0;
    if ((t[6] | t[7] | t[8] | t[9]) >= 0x80) return 0;
    std::uint64_t size = std::uint64_t{t[6]} << 21 | std::uint64_t{t[7]} << 14 | std::uint64_t{t[8]} << 7 | t[9];
    size += 10;                   // the tag header
    if (t[5] & 0x10) size += 10;  // a footer (ID3v2.4)
    return size;
}

std::uint64_t end_tags(const source& f, std::uint64_t begin, std::uint64_t end, kavomad2x_payload& r) noexcept {
    std::uint8_t b[32];
    // ID3v1: the last 128 bytes begin with "TAG"
    if (end - begin >= 128 && f.read_exact(end - 128, b, 3) && std::memcmp(b, "TAG", 3) == 0) {
        end -= 128;
        r.id3v1 = 1;
    }
    // APEv2: a 32-byte footer "APETAGEX" at the end (before an ID3v1 tag); its
    // size counts the items and the footer, plus a 32-byte header when flagged
    if (end - begin >= 32 && f.read_exact(end - 32, b, 32) && std::memcmp(b, "APETAGEX", 8) == 0) {
        r.apev2 = 1;
        const std::uint64_t size = le32(b + 12);
        const std::uint32_t count = le32(b + 16);
        const bool has_header = (le32(b + 20) & 0x80000000u) != 0;
        const std::uint64_t whole = size + (has_header ? 32 : 0);
        bool real = size >= 32 && whole <= end - begin;
        if (real && has_header) {
            std::uint8_t h[32];
            real = f.read_exact(end - whole, h, 32) && std::memcmp(h, "APETAGEX", 8) == 0 && le32(h + 12) == size &&
                   le32(h + 16) == count;
        }
        if (real) real = ape_items_fill(f, end - size, end - 32, count);
        if (!real) {
            r.problem = KAVOMAD2X_PAYLOAD_APE_SIZE_INVALID;
            return end - 32;
        }
        if (holds_frames(f, end - whole, end)) r.problem = KAVOMAD2X_PAYLOAD_TAG_HOLDS_FRAMES;
        end -= whole;
    }
    return end;
}

void find_payload(const source& f, kavomad2x_payload& r) noexcept {
    const std::uint64_t n = f.size;
    std::uint8_t head[12];
    if (n >= 12 && f.read_exact(0, head, 12) && tag_is(head, "RIFF") && tag_is(head + 8, "WAVE")) {
        riff_payload(f, r);
    } else {
        std::uint64_t start = 0;
        // ID3v2 tags, possibly several in a row
        std::uint8_t t[10];
        while (n - start >= 10 && f.read_exact(start, t, 10)) {
            const std::uint64_t size = id3v2_size(t);
            if (size == 0) break;
            ++r.id3v2_tags;
            if (size > n - start) {
                r.problem = KAVOMAD2X_PAYLOAD_ID3V2_BEYOND_END;
                start = n;
                break;
            }
            start += size;
        }
        const std::uint64_t end = end_tags(f, start, n, r);
        r.offset = start;
        r.length = end - start;
    }
    r.fatal = r.problem == KAVOMAD2X_PAYLOAD_RIFF_NOT_MPEG || r.problem == KAVOMAD2X_PAYLOAD_RIFF_NO_FMT ||
              r.problem == KAVOMAD2X_PAYLOAD_RIFF_NO_DATA;
}

}  // namespace kavomad2::stream
