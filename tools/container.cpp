/*
 * Wraps the library's search for MPEG audio in the tool's own types. Each call passes
 * ByteSource::read_callback and a source to the library, gets a kavomad2x_payload record back and
 * copies its fields out. The span overloads put a MemorySource around the bytes and take the same
 * path.
 */
#include "container.hpp"

// The search itself is the library's (kavomad2x_find_payload and its
// pieces, kavomad2x.h): these are the tool's names for it.
namespace kavomad2::container {
namespace {

// The casts from p.problem to problem rely on equal numbering in both lists, so a new enumerator
// needs the same position in each; tag_holds_frames, for example, is 7.
static_assert(static_cast<int>(problem::tag_holds_frames) == KAVOMAD2X_PAYLOAD_TAG_HOLDS_FRAMES &&
              static_cast<int>(problem::id3v2_beyond_end) == KAVOMAD2X_PAYLOAD_ID3V2_BEYOND_END &&
              static_cast<int>(problem::riff_data_beyond_end) == KAVOMAD2X_PAYLOAD_RIFF_DATA_BEYOND_END);

// The record carries its own size, which must be set before the library gets it; the other fields
// start at zero.
kavomad2x_payload blank() noexcept {
    kavomad2x_payload p{};
    p.size = sizeof p;
    return p;
}

}  // namespace

std::size_t id3v2_tag_size(const std::uint8_t* header) noexcept {
    return static_cast<std::size_t>(kavomad2x_id3v2_size(header, 10));
}

// The flags are set to true but never cleared, and `issue` keeps its value when there is no
// problem, so the caller initialises them.
std::uint64_t trailing_tags_start(ByteSource& f, std::uint64_t begin, std::uint64_t end, bool* id3v1, bool* apev2,
                                  problem* issue) noexcept {
    kavomad2x_payload p = blank();
    kavomad2x_find_end_tags(&ByteSource::read_callback, &f, begin, end, &p);
    if (id3v1 && p.id3v1) *id3v1 = true;
    if (apev2 && p.apev2) *apev2 = true;
    if (issue && p.problem != KAVOMAD2X_PAYLOAD_OK) *issue = static_cast<problem>(p.problem);
    // An absolute position in the source, not relative to `begin`: offset 100 and length 900 give
    // 1000.
    return p.offset + p.length;
}

std::size_t trailing_tags_start(std::span<const std::uint8_t> f, bool* id3v1, bool* apev2, problem* issue) noexcept {
    MemorySource src(f);
    return static_cast<std::size_t>(trailing_tags_start(src, 0, f.size(), id3v1, apev2, issue));
}

payload find_audio_payload(ByteSource& f) noexcept {
    kavomad2x_payload p = blank();
    kavomad2x_find_payload(&ByteSource::read_callback, &f, f.size(), &p);
    payload r;
    r.offset = p.offset;
    r.length = p.length;
    r.id3v2_tags = p.id3v2_tags;
    r.id3v1 = p.id3v1 != 0;
    r.apev2 = p.apev2 != 0;
    r.riff = p.riff != 0;
    r.riff_format = static_cast<std::uint16_t>(p.riff_format);
    r.issue = static_cast<problem>(p.problem);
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
    // Reached by a number outside the enumerators, which the casts above can produce.
    return "unknown problem";
}

}  // namespace kavomad2::container
