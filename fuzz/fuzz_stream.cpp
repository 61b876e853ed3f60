// libFuzzer harness for kavomad2::StreamDecoder: the stream fed in chunks of
// sizes chosen by the input must give exactly what it gives when fed whole:
// the same frames and rejections at the same offsets, the same PCM, the same
// statistics.
//
// Input: byte 0 = n, bytes 1..n = chunk script (read cyclically; n = 0 feeds
// one byte at a time; its first byte also chooses the concealment and how
// often the stream is repeated), the rest = the stream.  Every chunk is copied into a
// heap block of exactly its size, so that ASan reports a read past a chunk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kavomad2.hpp"

namespace {

[[noreturn]] void fail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz_stream: %s (%ld)\n", what, detail);
    std::abort();
}

// What one StreamFrame says, with its PCM.
struct record {
    std::int32_t status;
    std::uint64_t offset;
    std::size_t length;
    frame_header header;
    std::int32_t sample_rate, channels;
    bool free_format, concealed, zero_padded;
    std::vector<std::int16_t> pcm;
};

struct collector {
    std::vector<record> frames;
    std::uint64_t end = 0;  // offset + length of the last step
    void operator()(const kavomad2::StreamFrame& f) {
        if (f.length == 0) fail("a step that consumes nothing", static_cast<long>(f.offset));
        if (f.offset < end) fail("a step that goes back", static_cast<long>(end - f.offset));
        end = f.offset + f.length;
        if (f.status != STATUS_OK && !f.pcm.empty()) fail("PCM with a rejection", f.status);
        if (f.status == STATUS_OK &&
            f.pcm.size() != static_cast<std::size_t>(f.channels) *
                                static_cast<std::size_t>(kavomad2::frame_samples_per_channel(f.header)))
            fail("PCM of a wrong size", static_cast<long>(f.pcm.size()));
        frames.push_back({f.status,
                          f.offset,
                          f.length,
                          f.header,
                          f.sample_rate,
                          f.channels,
                          f.free_format,
                          f.concealed,
                          f.zero_padded,
                          {f.pcm.begin(), f.pcm.end()}});
    }
};

bool same(const record& a, const record& b) {
    return a.status == b.status && a.offset == b.offset && a.length == b.length &&
           std::memcmp(&a.header, &b.header, sizeof a.header) == 0 && a.sample_rate == b.sample_rate &&
           a.channels == b.channels && a.free_format == b.free_format && a.concealed == b.concealed &&
           a.zero_padded == b.zero_padded && a.pcm == b.pcm;
}

bool same(const kavomad2::StreamStats& a, const kavomad2::StreamStats& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Feeds `data` through an exact-size copy (so that reads past it are caught).
void feed_copy(kavomad2::StreamDecoder& dec, const std::uint8_t* data, std::size_t n, collector& out) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
    if (n != 0) std::memcpy(copy.get(), data, n);
    dec.feed({copy.get(), n}, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t script_len = data[0] < size - 1 ? data[0] : size - 1;
    const std::uint8_t* script = data + 1;
    const std::uint8_t* stream = data + 1 + script_len;
    std::size_t n = size - 1 - script_len;

    const auto concealment =
        script_len != 0 && (script[0] & 1) ? kavomad2::Concealment::silence : kavomad2::Concealment::repeat;
    // The stream may be repeated (up to 8 times) so that it outgrows the
    // decoder's buffer, which then moves its contents, without long inputs.
    const std::size_t repeats = script_len != 0 ? 1 + ((script[0] >> 1) & 7) : 1;
    std::vector<std::uint8_t> repeated;
    if (repeats > 1) {
        for (std::size_t r = 0; r < repeats; ++r) repeated.insert(repeated.end(), stream, stream + n);
        stream = repeated.data();
        n = repeated.size();
    }

    // the arithmetic, the CRC check and the tolerances from the script too
    kavomad2::StreamOptions options;
    options.concealment = concealment;
    if (script_len != 0) {
        options.arithmetic = (script[0] & 0x10) ? kavomad2::Arithmetic::contract : kavomad2::Arithmetic::precise;
        options.check_crc = (script[0] & 0x20) == 0;
        if (script[0] & 0x40) options.tolerate = (script[0] >> 4) & KAVOMAD2X_TOLERATE_ALL;
    }
    kavomad2::StreamDecoder whole(options);
    collector a;
    feed_copy(whole, stream, n, a);
    whole.finish(a);

    kavomad2::StreamDecoder chunked(options);
    collector b;
    std::size_t at = 0;
    for (std::size_t k = 0; at < n; ++k) {
        std::size_t len = 1;
        if (script_len != 0) {
            const std::uint8_t c = script[k % script_len];
            // mostly small chunks, sometimes zero or a few kilobytes
            len = (c & 0x80) ? static_cast<std::size_t>(c & 0x7F) * 37 : static_cast<std::size_t>(c & 0x7F);
        }
        if (len == 0) {
            feed_copy(chunked, stream + at, 0, b);  // an empty chunk changes nothing
            len = 1;
        }
        if (len > n - at) len = n - at;
        feed_copy(chunked, stream + at, len, b);
        at += len;
    }
    chunked.finish(b);

    if (a.frames.size() != b.frames.size())
        fail("frame counts differ", static_cast<long>(a.frames.size() - b.frames.size()));
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (!same(a.frames[i], b.frames[i])) fail("frames differ", static_cast<long>(i));
    }
    if (!same(whole.stats(), chunked.stats())) fail("statistics differ", 0);
    if (a.end > n) fail("a step past the end of the stream", static_cast<long>(a.end - n));
    return 0;
}
