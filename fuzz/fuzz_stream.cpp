// libFuzzer harness for kavomad2::StreamDecoder: the stream fed in chunks of
// sizes chosen by the input must give exactly what it gives when fed whole:
// the same frames and rejections at the same offsets, the same PCM, the same
// statistics.
//
// Input: byte 0 = n, bytes 1..n = chunk script (read cyclically; n = 0 feeds
// one byte at a time; its first byte also chooses the concealment and how
// often the stream is repeated), the rest = the stream.  Every chunk is copied into a
// heap block of exactly its size, so that ASan reports a read past a chunk.
//
// A third pass drives the C face (kavomad2x_stream_*) with hostile arguments
// chosen by the script: carries of any value, resets, concealment changes,
// the framed form on slices, finish at any point, short records and PCM
// buffers; each call must give its documented outcome, every step must lie
// inside what was fed, and a PCM copy must stay inside its buffer.
#include <algorithm>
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

// The C face under hostile arguments (see the top of this file).
void hostile_face(const std::uint8_t* script, std::size_t script_len, const std::uint8_t* stream, std::size_t n) {
    auto byte = [&](std::size_t k) { return script_len != 0 ? script[k % script_len] : std::uint8_t{0}; };
    auto word = [&](std::size_t k) {
        return static_cast<std::int32_t>(std::uint32_t{byte(k)} << 24 | std::uint32_t{byte(k + 1)} << 16 |
                                         std::uint32_t{byte(k + 2)} << 8 | byte(k + 3));
    };
    kavomad2x_stream_options o;
    kavomad2x_stream_default_options(&o);
    if (byte(0) & 0x80) {  // options of any value: created exactly when they are known ones
        o.tolerate = static_cast<std::uint32_t>(word(1));
        o.crc = word(2) % 3;
        o.arithmetic = word(3) % 3;
        o.concealment = word(4) % 3;
    }
    const bool known = (o.tolerate & ~std::uint32_t{KAVOMAD2X_TOLERATE_ALL}) == 0 && o.crc >= 0 && o.crc <= 1 &&
                       o.arithmetic >= 0 && o.arithmetic <= 1 && o.concealment >= 0 && o.concealment <= 1;
    kavomad2x_stream* s = nullptr;
    const std::int32_t made = kavomad2x_stream_create(&o, &s);
    if (made != (known ? KAVOMAD2X_OK : KAVOMAD2X_BAD_ARGUMENT) || (s != nullptr) != known) fail("create", made);
    if (s == nullptr) return;

    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES + 16, 0x1234);
    std::uint64_t end = 0;  // offset + length of the last step of this stream
    // (framed: an empty buffer is a truncated frame of no bytes)
    auto check = [&](std::int32_t status, const kavomad2x_stream_frame& f, bool copied, bool framed = false) {
        if (status != KAVOMAD2X_OK) return;
        if (f.kind < KAVOMAD2X_STEP_FRAME || f.kind > KAVOMAD2X_STEP_NO_SYNC) fail("kind", f.kind);
        if ((f.length == 0 && !framed) || f.offset < end || f.offset + f.length > kavomad2x_stream_bytes_fed(s)) {
            fail("a step outside the input", static_cast<long>(f.offset));
        }
        end = f.offset + f.length;
        const std::int16_t* at = kavomad2x_stream_pcm(s);
        const std::size_t samples =
            static_cast<std::size_t>(f.samples_per_channel) * static_cast<std::size_t>(f.channels);
        if ((f.kind == KAVOMAD2X_STEP_FRAME) != (at != nullptr) || samples > KAVOMAD2X_MAX_FRAME_SAMPLES) {
            fail("PCM of a step", f.kind);
        }
        if (copied && at != nullptr &&
            !std::equal(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(samples), at)) {
            fail("the PCM copied differs", static_cast<long>(samples));
        }
        for (std::size_t i = KAVOMAD2X_MAX_FRAME_SAMPLES; i < pcm.size(); ++i) {
            if (pcm[i] != 0x1234) fail("PCM written past its buffer", static_cast<long>(i));
        }
    };
    std::size_t at = 0;
    for (std::size_t k = 1; k < 200 && at < n; ++k) {
        const std::uint8_t c = byte(k);
        kavomad2x_stream_frame f;
        f.size = (c & 0x08) ? 8 : sizeof f;  // sometimes a record under its size
        switch (c & 7) {
            case 0:
            case 1: {  // feed a chunk (an exact copy)
                const std::size_t len = std::min<std::size_t>(n - at, 1 + static_cast<std::size_t>(c) * 13);
                std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[len]);
                std::memcpy(copy.get(), stream + at, len);
                std::size_t taken = len + 1;
                const std::int32_t r = kavomad2x_stream_feed(s, copy.get(), len, &taken);
                if (taken > len || (r == KAVOMAD2X_END) != (taken == 0)) fail("feed", r);
                at += taken;
                break;
            }
            case 2: {  // steps into a PCM buffer (of enough room or not)
                const std::size_t room = (c & 0x10) ? KAVOMAD2X_MAX_FRAME_SAMPLES - 1 : KAVOMAD2X_MAX_FRAME_SAMPLES;
                for (int i = 0; i < 64; ++i) {
                    const std::int32_t r = kavomad2x_stream_next(s, &f, pcm.data(), room);
                    const bool refused = f.size < sizeof f || room < KAVOMAD2X_MAX_FRAME_SAMPLES;
                    if (refused != (r == KAVOMAD2X_BAD_ARGUMENT)) fail("next's arguments", r);
                    if (r == KAVOMAD2X_END) end = kavomad2x_stream_bytes_fed(s);
                    if (r != KAVOMAD2X_OK) break;
                    check(r, f, true);
                }
                break;
            }
            case 3: kavomad2x_stream_finish(s); break;
            case 4: {  // a carry of any value
                const kavomad2x_stream_carry carry{sizeof carry,    word(k),         word(k + 1),
                                                   word(k + 2) % 4, word(k + 3) % 4, word(k + 4) % 5};
                kavomad2x_stream_set_carry(s, &carry);
                break;
            }
            case 5: {  // reset with any flags
                const std::uint32_t flags = byte(k + 1) % 3;
                if ((kavomad2x_stream_reset(s, flags) == KAVOMAD2X_OK) != (flags <= 1)) fail("reset", flags);
                if (flags <= 1) end = 0;
                break;
            }
            case 6: {  // one frame as a parser would give it (refused while input is held)
                const std::size_t len = std::min<std::size_t>(n - at, static_cast<std::size_t>(byte(k + 1)) * 7);
                std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[len + 1]);
                std::memcpy(copy.get(), stream + at, len);
                const std::int32_t r = kavomad2x_stream_decode_frame(s, copy.get(), len, &f, nullptr, 0);
                if (f.size < sizeof f && r != KAVOMAD2X_BAD_ARGUMENT) fail("decode_frame's arguments", r);
                check(r, f, false, true);
                if (r == KAVOMAD2X_OK) at += len;
                break;
            }
            default: kavomad2x_stream_set_concealment(s, word(k) % 3); break;
        }
    }
    kavomad2x_stream_finish(s);
    kavomad2x_stream_frame f;
    f.size = sizeof f;
    std::int32_t r;
    std::uint64_t steps = 0;
    while ((r = kavomad2x_stream_next(s, &f, nullptr, 0)) == KAVOMAD2X_OK) {
        check(r, f, false);
        if (++steps > kavomad2x_stream_bytes_fed(s) + 1) fail("no end", static_cast<long>(steps));
    }
    if (r != KAVOMAD2X_END) fail("the end", r);
    kavomad2x_stream_destroy(s);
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
    hostile_face(script, script_len, stream, std::min<std::size_t>(n, 1 << 16));
    return 0;
}
