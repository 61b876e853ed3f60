// libFuzzer harness for the tool's tag reader (ID3v2 2.2-2.4, APEv2, ID3v1):
// read_tags over a heap copy of exactly the input's size must read nothing
// outside it and give fields of valid UTF-8 within their bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tags.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& field) {
    std::fprintf(stderr, "fuzz_tags: %s (%zu bytes)\n", what, field.size());
    std::abort();
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size]);
    if (size != 0) std::memcpy(file.get(), data, size);
    const kavomad2::tags::fields f = kavomad2::tags::read_tags({file.get(), size});
    for (const std::string* s : {&f.title, &f.artist, &f.album, &f.year, &f.comment, &f.track}) {
        if (s->size() > kavomad2::tags::kMaxField) fail("field beyond its bound", *s);
        if (!valid_utf8(*s)) fail("field not valid UTF-8", *s);
    }
    return 0;
}
