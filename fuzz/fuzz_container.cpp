// libFuzzer harness for the command-line tool's container parsing (ID3v2,
// ID3v1 and APEv2 tags, RIFF/WAVE): find_audio_payload over a heap copy of
// exactly the input's size must read nothing outside it, give a payload inside
// the file and be consistent with what it reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "container.hpp"

namespace {

[[noreturn]] void fail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz_container: %s (%ld)\n", what, detail);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size]);
    if (size != 0) std::memcpy(file.get(), data, size);
    namespace c = kavomad2::container;
    const c::payload p = c::find_audio_payload({file.get(), size});

    if (p.offset > size || p.length > size - p.offset) fail("payload outside the file", static_cast<long>(p.offset));
    if (static_cast<unsigned>(p.issue) > static_cast<unsigned>(c::problem::tag_holds_frames))
        fail("unknown problem", static_cast<long>(p.issue));
    if (c::describe(p.issue) == nullptr || std::strlen(c::describe(p.issue)) == 0) fail("no description", 0);
    const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
    if (p.riff != riff) fail("RIFF detection", p.riff);
    if (riff) {
        if (p.id3v2_tags != 0 || p.id3v1 || p.apev2) fail("tags reported in a RIFF file", 0);
        if (p.fatal() && p.length != 0) fail("a fatal RIFF problem with a payload", static_cast<long>(p.length));
        if (!p.fatal() && (p.riff_format != 0x0050 || p.offset < 20))
            fail("RIFF payload without MPEG format", p.riff_format);
        if (!p.fatal() && std::memcmp(data + p.offset - 8, "data", 4) != 0) fail("RIFF payload not at a data chunk", 0);
    } else {
        if (p.fatal() || p.issue == c::problem::riff_data_beyond_end) fail("RIFF problem outside RIFF", 0);
        if (p.id3v2_tags == 0 && p.offset != 0) fail("payload moved without an ID3v2 tag", static_cast<long>(p.offset));
        if (p.id3v2_tags != 0 && p.issue != c::problem::id3v2_beyond_end && std::memcmp(data, "ID3", 3) != 0)
            fail("ID3v2 tag without its identifier", 0);
        const std::size_t tail = size - p.offset - p.length;  // bytes removed at the end
        if (!p.id3v1 && !p.apev2 && tail != 0) fail("bytes removed at the end without a tag", static_cast<long>(tail));
        if (p.id3v1 && (tail < 128 || std::memcmp(data + size - 128, "TAG", 3) != 0))
            fail("ID3v1 tag", static_cast<long>(tail));
        if (p.apev2 && tail < (p.id3v1 ? 160u : 32u)) fail("APEv2 tag", static_cast<long>(tail));
    }
    // the parse is a function of the bytes: the same result a second time
    const c::payload q = c::find_audio_payload({file.get(), size});
    if (q.offset != p.offset || q.length != p.length || q.issue != p.issue) fail("a second parse differs", 0);
    return 0;
}
