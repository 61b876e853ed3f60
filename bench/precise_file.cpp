// A whole stream through the precise path, as a command-line decoder runs it:
//     kavomad2_precise_file STREAM [OUT.pcm]
// reads STREAM, decodes every frame with api::decode_frame_precise (on status
// 0 continue at input, on NEED_DATA or NO_SYNC stop, on any other status skip
// one byte) and writes the 16-bit PCM to OUT.pcm (default /dev/null), so that
// whole-process times compare with other decoders' (hyperfine against
// `mpg123 -q -s -O /dev/null STREAM`).
#include <cstdio>
#include <memory>
#include <vector>

#include "api/decoder.hpp"
#include "kavomad2.h"
#include "precise/state.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavomad2_precise_file STREAM [OUT.pcm]\n");
        return 2;
    }
    std::vector<std::uint8_t> data;
    std::FILE* in = std::fopen(argv[1], "rb");
    long size = -1;
    if (in != nullptr && std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "kavomad2_precise_file: cannot read %s\n", argv[1]);
        return 1;
    }
    data.resize(static_cast<std::size_t>(size));
    data.resize(std::fread(data.data(), 1, data.size(), in));
    std::fclose(in);
    std::FILE* out = std::fopen(argc > 2 ? argv[2] : "/dev/null", "wb");
    if (out == nullptr) return 1;
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    auto state = std::make_unique<decoder_state>();
    auto precise = std::make_unique<kavomad2::precise::precise_state>();
    kavomad2::precise::reset(*precise);
    frame_header header{};
    KavoMPEGAudioDecode2Init(state.get(), &header);
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io{};
    io.input = data.data();
    io.output = pcm.data();
    const std::uint8_t* const end = data.data() + data.size();
    long frames = 0;
    while (io.input < end) {
        const std::uint8_t* at = io.input;
        io.input_bits = static_cast<std::int32_t>((end - io.input) * 8);
        kavomad2::api::decode_frame_precise(io, *state, *precise);
        if (io.status == STATUS_OK) {
            ++frames;
            std::fwrite(pcm.data(), 1, static_cast<std::size_t>(io.output_bytes), out);
            if (io.input == at) io.input += 1;  // free format: no length to advance by
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break;
        } else {
            io.input = at + 1;
        }
    }
    KavoMPEGAudioDecode2Exit(state.get());
    std::fclose(out);
    std::fprintf(stderr, "%ld frames\n", frames);
    return frames > 0 ? 0 : 1;
}
