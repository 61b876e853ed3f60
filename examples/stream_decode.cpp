// Decodes standard input to raw 16-bit PCM on standard output with the C++
// stream decoder, reading small chunks, and prints what it met to standard error.
// Usage: stream_decode [--precise] < in.mp2 > out.pcm
// (the contract's 16-bit arithmetic unless --precise, so that the PCM is
// decode_file.c's; the stream decoder's own default is the precise one)
#include <cstdio>
#include <cstring>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "kavomad2.hpp"

int main(int argc, char** argv) {
#if defined(_WIN32)
    // binary standard streams: no newline translation of the stream or the PCM
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    kavomad2::StreamOptions options;  // conceals failed frames by repeating the previous one
    const bool precise = argc > 1 && std::strcmp(argv[1], "--precise") == 0;
    options.arithmetic = precise ? kavomad2::Arithmetic::precise : kavomad2::Arithmetic::contract;
    kavomad2::StreamDecoder decoder(options);
    std::int32_t rate = 0, channels = 0;
    auto on_frame = [&](const kavomad2::StreamFrame& f) {
        if (f.status != STATUS_OK) return;  // a rejected header or a damaged frame: already skipped
        if (rate == 0) {
            rate = f.sample_rate;
            channels = f.channels;
        }
        std::fwrite(f.pcm.data(), sizeof(std::int16_t), f.pcm.size(), stdout);
    };
    std::uint8_t chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin)) decoder.feed({chunk, n}, on_frame);
    decoder.finish(on_frame);

    const kavomad2::StreamStats& s = decoder.stats();
    std::fprintf(stderr, "%llu frames, %d Hz, %d channels, %llu CRC mismatches concealed, %llu bytes skipped\n",
                 static_cast<unsigned long long>(s.frames()), static_cast<int>(rate), static_cast<int>(channels),
                 static_cast<unsigned long long>(s.crc_concealed), static_cast<unsigned long long>(s.bytes_skipped));
    return s.frames() > 0 ? 0 : 1;
}
