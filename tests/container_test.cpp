// Tags and RIFF/WAVE wrappers around MPEG audio: where the audio is, and
// defined results for sizes that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container.hpp"

namespace kavomad2::container {
namespace {

using bytes = std::vector<std::uint8_t>;

// The left operand is taken by value and extended, so chains of + build a file from left to right
// and leave shared blocks such as audio unchanged.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
// Least significant byte first: 2000, or 0x7D0, becomes D0 07 00 00.
bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
bytes fill(std::size_t n, std::uint8_t v) { return bytes(n, v); }
// Cuts a file short while the sizes written in it stay as they were; an n beyond the end would add
// zeros instead.
bytes first(bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// ID3v2 tag header with a syncsafe size; flags 0x10 announces a footer.
bytes id3v2(std::uint32_t size, std::uint8_t flags = 0) {
    bytes h = text("ID3") + bytes{4, 0, flags};
    // Seven bits go in each byte, top bit clear: 100 is 00 00 00 64, and 200 is 00 00 01 48.
    h = h + bytes{static_cast<std::uint8_t>((size >> 21) & 0x7F), static_cast<std::uint8_t>((size >> 14) & 0x7F),
                  static_cast<std::uint8_t>((size >> 7) & 0x7F), static_cast<std::uint8_t>(size & 0x7F)};
    // The size counts the body alone. With a footer, id3v2(100, 0x10) takes 10 + 100 + 10 = 120
    // bytes, the offset the footer case expects.
    return h + fill(size, 0) + (flags & 0x10 ? text("3DI") + fill(7, 0) : bytes{});
}
// A fixed 128 bytes: 3 of marker and 125 of filler.
bytes id3v1() { return text("TAG") + fill(125, 'x'); }
// One APEv2 item: value size, flags, key, zero byte, value.
bytes ape_item(const std::string& key, const bytes& value) {
    // Key "Title" with value "x" takes 4 + 4 + 5 + 1 + 1 = 15 bytes, the 15 that appears in the
    // expected lengths below.
    return le32(static_cast<std::uint32_t>(value.size())) + le32(0) + text(key) + bytes{0} + value;
}
// APEv2 tag: `count` items, optional header, footer; the size counts items and
// footer (`claimed` overrides it, `claimed_count` the item count).
bytes ape_block(std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
    // Header and footer share this 32-byte layout and differ in one flag.
    return text("APETAGEX") + le32(2000) + le32(size) + le32(count) + le32(flags) + fill(8, 0);
}
bytes apev2_of(const bytes& items, std::uint32_t count, bool with_header, std::uint32_t claimed = 0) {
    // The 32 is the footer; a header is not counted. A claimed size of 0 stands for the true one,
    // so a lie of 0 can't be made here.
    const std::uint32_t size = claimed ? claimed : static_cast<std::uint32_t>(items.size()) + 32;
    // The top bit says that the tag has a header and is set in both blocks; 0x20000000 marks the
    // block that is the header.
    const std::uint32_t flags = with_header ? 0x80000000u : 0;
    return (with_header ? ape_block(size, count, flags | 0x20000000u) : bytes{}) + items +
           ape_block(size, count, flags);
}
bytes apev2(bool with_header) {
    return apev2_of(ape_item("Title", text("long recording")) + ape_item("Artist", fill(21, 'a')), 2, with_header);
}
// 0xFFFFFFFF asks for the true size, so a lying chunk has to claim some other value.
bytes chunk(const std::string& id, const bytes& body, std::uint32_t claimed = 0xFFFFFFFF) {
    bytes c = text(id) + le32(claimed == 0xFFFFFFFF ? static_cast<std::uint32_t>(body.size()) : claimed) + body;
    // Chunks start at even offsets. The padding byte is left out of the chunk's own size but
    // counts in the RIFF size, which riff() takes from the finished chunks.
    if (body.size() & 1) c.push_back(0);
    return c;
}
bytes riff(const bytes& chunks) {
    return text("RIFF") + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + text("WAVE") + chunks;
}
// The body is 40 bytes, so the chunk takes 48, the number used in the expected RIFF offsets.
bytes fmt(std::uint16_t tag) {
    return chunk("fmt ", bytes{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)} + fill(38, 0));
}

// 417 bytes, an odd length, so a data chunk holding it gets a padding byte. The header announces
// 160 kbit/s, which would be a 522-byte frame; frame128 below does fill its announced length, so
// two of them in a row line up as frames.
const bytes audio = bytes{0xFF, 0xFD, 0x90, 0x64} + fill(413, 0x5A);
// a Layer II frame header at 128 kbit/s, 44.1 kHz: 417 bytes
const bytes frame128 = bytes{0xFF, 0xFD, 0x80, 0x64} + fill(413, 0x5A);

struct tag_case {
    const char* name;
    bytes file;
    std::size_t offset;
    std::size_t length;
    problem issue;
};

class Payload : public ::testing::TestWithParam<tag_case> {};

// The last check holds for lying sizes too: the reported range must end inside the file, whatever
// problem is reported.
TEST_P(Payload, FindsTheAudio) {
    const tag_case& c = GetParam();
    const payload p = find_audio_payload(c.file);
    EXPECT_EQ(p.offset, c.offset);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(p.issue, c.issue) << describe(p.issue);
    EXPECT_LE(p.offset + p.length, c.file.size());
}

// Expected offsets are sums of block sizes: two_id3v2 is (10 + 20) + (10 + 5) = 45, and the LIST
// chunk adds 8 + 7 + 1 padding = 16. In apev2_footer_claims_the_audio the footer claims 734 bytes,
// 702 of them before itself; they fit in the file but are audio, so the 834 bytes must stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, Payload,
    ::testing::Values(
        tag_case{"plain", audio, 0, audio.size(), problem::none}, tag_case{"empty", {}, 0, 0, problem::none},
        tag_case{"id3v2", id3v2(100) + audio, 110, audio.size(), problem::none},
        tag_case{"id3v2_footer", id3v2(100, 0x10) + audio, 120, audio.size(), problem::none},
        tag_case{"id3v2_beyond_end", first(id3v2(100) + audio, 50), 50, 0, problem::id3v2_beyond_end},  // claims 110
        tag_case{"two_id3v2", id3v2(20) + id3v2(5) + audio, 45, audio.size(), problem::none},
        tag_case{"id3v1", audio + id3v1(), 0, audio.size(), problem::none},
        tag_case{"apev2", audio + apev2(false), 0, audio.size(), problem::none},
        tag_case{"apev2_header_id3v1", id3v2(10) + audio + apev2(true) + id3v1(), 20, audio.size(), problem::none},
        // footers that lie: only the 32 footer bytes go
        tag_case{"apev2_lying_size", audio + apev2_of(fill(50, 'i'), 1, false, 100000), 0, audio.size() + 50,
                 problem::ape_size_invalid},
        tag_case{"apev2_footer_claims_the_audio", audio + audio + ape_block(2 * 417 - 100, 0, 0), 0, 2 * audio.size(),
                 problem::ape_size_invalid},
        tag_case{"apev2_header_missing", audio + ape_item("Title", text("x")) + ape_block(32 + 15, 1, 0x80000000u), 0,
                 audio.size() + 15, problem::ape_size_invalid},
        tag_case{"apev2_item_count_lies", audio + apev2_of(ape_item("Title", text("x")), 2, false), 0,
                 audio.size() + 15, problem::ape_size_invalid},
        tag_case{"apev2_items_are_frames", audio + apev2_of(ape_item("Cover", frame128 + frame128), 1, true), 0,
                 audio.size(), problem::tag_holds_frames},
        tag_case{"riff_mpeg", riff(fmt(0x50) + chunk("data", audio)), 12 + 48 + 8, audio.size(), problem::none},
        tag_case{"riff_list_before_data", riff(fmt(0x50) + chunk("LIST", fill(7, 1)) + chunk("data", audio)),
                 12 + 48 + 16 + 8, audio.size(), problem::none},
        tag_case{"riff_data_lies", riff(fmt(0x50) + chunk("data", audio, 1000000)), 12 + 48 + 8, audio.size() + 1,
                 problem::riff_data_beyond_end},  // the padding byte is inside the file
        tag_case{"riff_pcm", riff(fmt(1) + chunk("data", audio)), 0, 0, problem::riff_not_mpeg},
        tag_case{"riff_no_data", riff(fmt(0x50)), 0, 0, problem::riff_no_data},
        tag_case{"riff_no_fmt", riff(chunk("data", audio)), 0, 0, problem::riff_no_fmt},
        tag_case{"riff_chunk_lies", riff(fmt(0x50) + chunk("LIST", fill(4, 1), 0xFFFFFFF0u) + chunk("data", audio)), 0,
                 0, problem::riff_no_data},
        tag_case{"riff_truncated_header", text("RIFF") + le32(4) + text("WAV"), 0, 11, problem::none}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A plain TEST may share the suite name, since the parameterised cases register under
// Cases/Payload.
TEST(Payload, EveryPrefixOfATaggedFileStaysInside) {
    // 50 + 486 + 128 + 128 = 792 bytes, so the cuts fall inside each header, body and footer in
    // turn, the empty file included.
    const bytes f = id3v2(30, 0x10) + riff(fmt(0x50) + chunk("data", audio)) + apev2(true) + id3v1();
    for (std::size_t n = 0; n <= f.size(); ++n) {
        // The span ends at n although the bytes go on, so a size read from a tag can point past
        // the view while the memory behind it exists.
        const payload p = find_audio_payload(std::span<const std::uint8_t>(f.data(), n));
        ASSERT_LE(p.offset + p.length, n) << n;
    }
}

}  // namespace
}  // namespace kavomad2::container
