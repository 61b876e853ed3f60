#include "tags.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kavomad2::tags {
namespace {

using bytes = std::span<const std::uint8_t>;

std::uint32_t be32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
// 28 bits in four bytes of seven; false when a byte has its top bit set.
bool syncsafe(const std::uint8_t* p, std::uint32_t& v) noexcept {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    v = static_cast<std::uint32_t>(p[0]) << 21 | static_cast<std::uint32_t>(p[1]) << 14 |
        static_cast<std::uint32_t>(p[2]) << 7 | p[3];
    return true;
}

void append_utf8(std::string& s, std::uint32_t c) {
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text encodings of ID3v2 (and Latin-1 for ID3v1, UTF-8 for APEv2).
enum class encoding : std::uint8_t { latin1 = 0, utf16 = 1, utf16be = 2, utf8 = 3 };

// Valid UTF-8 of `in` (invalid sequences as U+FFFD).
std::string clean_utf8(bytes in) {
    std::string s;
    for (std::size_t i = 0; i < in.size();) {
        const std::uint8_t b = in[i];
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n != 0 && i + n <= in.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            ok = (in[i + k] & 0xC0) == 0x80;
            c = c << 6 | (in[i + k] & 0x3F);
        }
        // (overlong forms and surrogates are not text either)
        constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && c < least[n]) ok = false;
        if (!ok) {
            append_utf8(s, 0xFFFD);
            ++i;
            continue;
        }
        append_utf8(s, c);
        i += n;
    }
    return s;
}

// The first string of `in` (up to its terminator) in encoding `e`; `used`
// says how many bytes it took with the terminator.
std::string decode_text(bytes in, encoding e, std::size_t* used = nullptr) {
    std::string s;
    std::size_t i = 0;
    if (e == encoding::latin1 || e == encoding::utf8) {
        while (i < in.size() && in[i] != 0) ++i;
        s = e == encoding::utf8 ? clean_utf8(in.first(i)) : std::string();
        if (e == encoding::latin1) {
            for (std::size_t k = 0; k < i; ++k) append_utf8(s, in[k]);
        }
        if (used) *used = std::min(i + 1, in.size());
        return s;
    }
    bool big = e == encoding::utf16be;
    if (e == encoding::utf16 && in.size() >= 2) {
        if (in[0] == 0xFE && in[1] == 0xFF) {
            big = true;
            i = 2;
        } else if (in[0] == 0xFF && in[1] == 0xFE) {
            big = false;
            i = 2;
        }
    }
    auto unit = [&](std::size_t at) {
        return big ? static_cast<std::uint32_t>(in[at] << 8 | in[at + 1])
                   : static_cast<std::uint32_t>(in[at + 1] << 8 | in[at]);
    };
    for (; i + 1 < in.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c == 0) {
            i += 2;
            break;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < in.size()) {
            const std::uint32_t d = unit(i + 2);
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i += 2;
            }
        }
        append_utf8(s, c);
    }
    if (used) *used = std::min(i, in.size());
    return s;
}

// Text as a field: no surrounding blanks, at most kMaxField bytes (cut at a
// character boundary).
std::string trimmed(std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && blank(s[lead])) ++lead;
    s.erase(0, lead);
    if (s.size() > kMaxField) {
        std::size_t cut = kMaxField;
        while (cut > 0 && (static_cast<std::uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    return s;
}

void set_once(std::string& field, std::string value) {
    if (field.empty()) field = trimmed(std::move(value));
}

// The bytes of an ID3v2 unsynchronisation undone (FF 00 -> FF).
std::vector<std::uint8_t> resync(bytes in) {
    std::vector<std::uint8_t> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) ++i;
    }
    return out;
}

// The year of a date ("2001-05-01", "2001"): its first four digits; the
// text as it is otherwise.
std::string year_of(std::string date) {
    date = trimmed(std::move(date));
    if (date.size() > 4 && std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        date.resize(4);
    }
    return date;
}

// One ID3v2 frame's content by its id (v2.2 ids mapped to v2.3's).
void id3v2_frame(std::string_view id, bytes data, fields& f, bool& comment_has_description) {
    if (data.empty()) return;
    const auto e = static_cast<encoding>(data[0] <= 3 ? data[0] : 0);
    const bytes body = data.subspan(1);
    if (id == "TIT2" || id == "TT2") set_once(f.title, decode_text(body, e));
    else if (id == "TPE1" || id == "TP1") set_once(f.artist, decode_text(body, e));
    else if (id == "TALB" || id == "TAL") set_once(f.album, decode_text(body, e));
    else if (id == "TYER" || id == "TYE" || id == "TDRC") {
        if (f.year.empty()) f.year = year_of(decode_text(body, e));
    } else if (id == "TRCK" || id == "TRK") set_once(f.track, decode_text(body, e));
    else if ((id == "COMM" || id == "COM") && body.size() >= 3) {
        // language, a short description, the text: a comment without a
        // description is preferred (those with one are often a program's data)
        std::size_t used = 0;
        const std::string description = decode_text(body.subspan(3), e, &used);
        const std::string text = decode_text(body.subspan(3 + used), e);
        if (f.comment.empty() || (comment_has_description && description.empty())) {
            f.comment = trimmed(text);
            comment_has_description = !description.empty();
        }
    }
}

// An ID3v2 tag: `tag` holds its header and as much of it as was read.
void read_id3v2(bytes tag, fields& f) {
    if (tag.size() < 10) return;
    const int version = tag[3];
    const std::uint8_t flags = tag[5];
    std::uint32_t size = 0;
    if (version < 2 || version > 4 || !syncsafe(tag.data() + 6, size)) return;
    f.id3v2 = true;
    bytes body = tag.subspan(10, std::min<std::size_t>(size, tag.size() - 10));
    std::vector<std::uint8_t> unsynced;
    if ((flags & 0x80) && version < 4) {  // the whole tag (2.4: per frame)
        unsynced = resync(body);
        body = unsynced;
    }
    std::size_t at = 0;
    if ((flags & 0x40) && version >= 3 && body.size() >= 4) {  // an extended header
        std::uint32_t ext = 0;
        if (version == 3) {
            ext = be32(body.data()) + 4;
        } else if (!syncsafe(body.data(), ext)) {
            return;
        }
        at = ext;
    }
    bool comment_has_description = false;
    const std::size_t head = version == 2 ? 6 : 10;
    while (at + head <= body.size()) {
        const std::uint8_t* h = body.data() + at;
        if (h[0] == 0) break;  // padding
        const std::string_view id(reinterpret_cast<const char*>(h), version == 2 ? 3 : 4);
        std::uint32_t length = 0;
        std::uint16_t frame_flags = 0;
        if (version == 2) {
            length = static_cast<std::uint32_t>(h[3]) << 16 | static_cast<std::uint32_t>(h[4]) << 8 | h[5];
        } else if (version == 3) {
            length = be32(h + 4);
            frame_flags = static_cast<std::uint16_t>(h[8] << 8 | h[9]);
        } else {
            if (!syncsafe(h + 4, length)) break;
            frame_flags = static_cast<std::uint16_t>(h[8] << 8 | h[9]);
        }
        at += head;
        if (length > body.size() - at) break;  // (cut off by what was read, or broken)
        bytes data = body.subspan(at, length);
        at += length;
        // compressed or encrypted content is not text to read
        const bool opaque = version == 3 ? (frame_flags & 0x00C0) != 0 : (frame_flags & 0x000C) != 0;
        if (opaque) continue;
        std::vector<std::uint8_t> frame_unsynced;
        if (version == 4) {
            if (frame_flags & 0x0040) data = data.subspan(std::min<std::size_t>(1, data.size()));  // group id
            if (frame_flags & 0x0001) data = data.subspan(std::min<std::size_t>(4, data.size()));  // data length
            if ((frame_flags & 0x0002) || (flags & 0x80)) {
                frame_unsynced = resync(data);
                data = frame_unsynced;
            }
        } else if (version == 3 && (frame_flags & 0x0020)) {
            data = data.subspan(std::min<std::size_t>(1, data.size()));
        }
        id3v2_frame(id, data, f, comment_has_description);
    }
}

// An ID3v1 tag (128 bytes, "TAG" first); ID3v1.1 puts the track in the last
// two bytes of the comment.
void read_id3v1(bytes t, fields& f) {
    if (t.size() != 128 || std::memcmp(t.data(), "TAG", 3) != 0) return;
    f.id3v1 = true;
    auto text = [&](std::size_t at, std::size_t n) { return decode_text(t.subspan(at, n), encoding::latin1); };
    set_once(f.title, text(3, 30));
    set_once(f.artist, text(33, 30));
    set_once(f.album, text(63, 30));
    set_once(f.year, text(93, 4));
    if (t[125] == 0 && t[126] != 0) {
        set_once(f.comment, text(97, 28));
        if (f.track.empty()) f.track = std::to_string(t[126]);
    } else {
        set_once(f.comment, text(97, 30));
    }
}

// The items of an APEv2 tag: `items` as much of them as was read, `count`
// as the footer says.
void read_apev2_items(bytes items, std::uint32_t count, fields& f) {
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < count && at + 8 < items.size(); ++k) {
        const std::uint32_t length = le32(items.data() + at), item_flags = le32(items.data() + at + 4);
        at += 8;
        std::size_t key_end = at;
        while (key_end < items.size() && items[key_end] != 0 && key_end - at < 256) ++key_end;
        if (key_end >= items.size() || items[key_end] != 0) return;
        std::string key(reinterpret_cast<const char*>(items.data() + at), key_end - at);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        at = key_end + 1;
        if (length > items.size() - at) return;
        const bytes value = items.subspan(at, length);
        at += length;
        if ((item_flags >> 1 & 3) != 0) continue;  // binary data or a link, not text
        // several values are separated by zero bytes: the first one
        const std::string text = decode_text(value, encoding::utf8);
        if (key == "title") set_once(f.title, text);
        else if (key == "artist") set_once(f.artist, text);
        else if (key == "album") set_once(f.album, text);
        else if (key == "year") {
            if (f.year.empty()) f.year = year_of(text);
        } else if (key == "track") set_once(f.track, text);
        else if (key == "comment") set_once(f.comment, text);
    }
}

std::vector<std::uint8_t> read_piece(const reader& read_at, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    b.resize(read_at(offset, b));
    return b;
}

}  // namespace

fields read_tags(const reader& read_at, std::uint64_t size) {
    fields id3v2, ape, v1;
    // ID3v2 at the start: its header, then at most kMaxTagBytes of it
    const std::vector<std::uint8_t> header =
        read_piece(read_at, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 10)));
    std::uint32_t tag_size = 0;
    if (header.size() == 10 && std::memcmp(header.data(), "ID3", 3) == 0 && syncsafe(header.data() + 6, tag_size)) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, 10 + std::uint64_t{tag_size}, 10 + kMaxTagBytes}));
        read_id3v2(read_piece(read_at, 0, n), id3v2);
    }
    // ID3v1 in the last 128 bytes, an APEv2 footer before it (or at the end)
    std::uint64_t end = size;
    if (size >= 128) {
        const std::vector<std::uint8_t> t = read_piece(read_at, size - 128, 128);
        read_id3v1(t, v1);
        if (v1.id3v1) end -= 128;
    }
    if (end >= 32) {
        const std::vector<std::uint8_t> footer = read_piece(read_at, end - 32, 32);
        if (footer.size() == 32 && std::memcmp(footer.data(), "APETAGEX", 8) == 0) {
            const std::uint32_t version = le32(footer.data() + 8), tag = le32(footer.data() + 12);
            const std::uint32_t count = le32(footer.data() + 16);
            // (the size counts the items and the footer)
            if ((version == 1000 || version == 2000) && tag >= 32 && tag <= end) {
                ape.apev2 = true;
                const std::uint64_t items_at = end - tag;
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(tag - 32, kMaxTagBytes));
                read_apev2_items(read_piece(read_at, items_at, n), count, ape);
            }
        }
    }
    // the first tag that gives a field gives it
    fields out = id3v2;
    for (const fields* later : {&ape, &v1}) {
        for (auto member :
             {&fields::title, &fields::artist, &fields::album, &fields::year, &fields::comment, &fields::track}) {
            if ((out.*member).empty()) out.*member = later->*member;
        }
    }
    out.apev2 = ape.apev2;
    out.id3v1 = v1.id3v1;
    return out;
}

fields read_tags(std::span<const std::uint8_t> input) {
    return read_tags(
        [input](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
            if (offset >= input.size()) return 0;
            const std::size_t n = std::min<std::size_t>(out.size(), input.size() - static_cast<std::size_t>(offset));
            if (n != 0) std::memcpy(out.data(), input.data() + offset, n);  // (an empty out may have no data)
            return n;
        },
        input.size());
}

}  // namespace kavomad2::tags
