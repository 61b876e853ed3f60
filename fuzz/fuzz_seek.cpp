// libFuzzer harness for kavomad2::SeekableDecoder: on any input, seeks and
// steps end with a defined outcome, a seek to 0 gives exactly the stream
// decoder's whole decode, and where that decode met nothing the frame index
// cannot know of (side-information errors, CRC mismatches, unbounded or
// truncated free-format frames), a seek to any position gives exactly the
// samples of that decode from there.
//
// Input: byte 0 = k (mod 8) seek positions, then k 32-bit little-endian
// positions (taken modulo the stream's length plus a little), then the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include "kavomad2.hpp"

namespace {

[[noreturn]] void fail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz_seek: %s (%ld)\n", what, detail);
    std::abort();
}

struct reference {
    std::vector<std::int16_t> pcm;     // as handed out
    std::vector<std::uint64_t> first;  // first sample of each frame
    std::vector<std::size_t> at;       // its index into pcm
    std::vector<int> channels;
    std::uint64_t samples = 0;
};

// Everything a SeekableDecoder hands out from its current position.
std::vector<std::int16_t> drain(kavomad2::SeekableDecoder& dec) {
    std::vector<std::int16_t> pcm;
    auto on_frame = [&](const kavomad2::StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        if (f.channels < 1 || f.channels > 2 || f.pcm.size() % static_cast<std::size_t>(f.channels) != 0) {
            fail("odd PCM", static_cast<long>(f.pcm.size()));
        }
        pcm.insert(pcm.end(), f.pcm.begin(), f.pcm.end());
    };
    for (int steps = 0; dec.step(on_frame); ++steps) {
        if (steps > 1 << 20) fail("no end", steps);
    }
    return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t k = data[0] % 8;
    if (size < 1 + 4 * k) return 0;
    std::vector<std::uint32_t> seeks(k);
    for (std::size_t i = 0; i < k; ++i) std::memcpy(&seeks[i], data + 1 + 4 * i, 4);
    const std::size_t skip = 1 + 4 * k;
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[size - skip + 1]);
    if (size > skip) std::memcpy(stream.get(), data + skip, size - skip);
    const std::span<const std::uint8_t> bytes(stream.get(), size - skip);

    reference ref;
    kavomad2::StreamDecoder whole;
    auto on_frame = [&](const kavomad2::StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        ref.first.push_back(ref.samples);
        ref.at.push_back(ref.pcm.size());
        ref.channels.push_back(f.channels);
        ref.pcm.insert(ref.pcm.end(), f.pcm.begin(), f.pcm.end());
        ref.samples += f.pcm.size() / static_cast<std::size_t>(f.channels);
    };
    whole.feed(bytes, on_frame);
    whole.finish(on_frame);
    const kavomad2::StreamStats& s = whole.stats();
    const bool indexable = s.bad_alloc == 0 && s.bad_scalefactor == 0 && s.crc_concealed == 0 &&
                           s.free_format_unbounded == 0 && s.truncated == 0;

    kavomad2::MemorySource src(bytes);
    kavomad2::SeekableDecoder fresh(src);  // no seek: the stream decoder's decode, read in pieces
    if (drain(fresh) != ref.pcm) fail("a SeekableDecoder differs from the stream decoder", 0);
    kavomad2::SeekableDecoder dec(src);
    if (dec.seek(0) && drain(dec) != ref.pcm) fail("seek(0) differs from the stream decoder", 0);
    if (indexable && dec.length() != ref.samples) fail("index length", static_cast<long>(dec.length()));
    for (const std::uint32_t raw : seeks) {
        const std::uint64_t target = raw % (ref.samples + 64);
        const bool ok = dec.seek(target);
        const std::vector<std::int16_t> got = drain(dec);
        if (!ok && !got.empty()) fail("frames after a failed seek", static_cast<long>(got.size()));
        if (!indexable) continue;
        if (ok != (target < ref.samples)) fail("seek result", static_cast<long>(target));
        if (!ok) continue;
        std::size_t f = 0;
        while (f + 1 < ref.first.size() && ref.first[f + 1] <= target) ++f;
        const std::size_t from =
            ref.at[f] + static_cast<std::size_t>(target - ref.first[f]) * static_cast<std::size_t>(ref.channels[f]);
        if (got.size() != ref.pcm.size() - from ||
            !std::equal(got.begin(), got.end(), ref.pcm.begin() + static_cast<std::ptrdiff_t>(from))) {
            fail("a seek differs from the decode", static_cast<long>(target));
        }
    }
    return 0;
}
