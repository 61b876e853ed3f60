// Links kavomad2.dll through its import library, the way a program built
// against the header does: the decorated standard-call names of the header
// must bind to the undecorated exports.
#include <cstdint>
#include <cstdio>

#include "kavomad2.h"

int main() {
    static decoder_state state;
    frame_header header{};
    if (KavoMPEGAudioDecode2Init(&state, &header) != 0) return 1;
    const std::uint8_t input[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::int16_t pcm[KAVOMAD2_MAX_FRAME_SAMPLES];
    decode_io io{};
    io.input = input;
    io.output = pcm;
    io.input_bits = 8 * static_cast<std::int32_t>(sizeof input);
    KavoMPEGAudioDecode2(&io, &state, &header);
    KavoMPEGAudioDecode2Exit(&state);
    std::printf("status %d, synth_offset %d\n", static_cast<int>(io.status), static_cast<int>(state.synth_offset));
    return io.status == STATUS_NO_SYNC && state.synth_offset == 64 ? 0 : 1;
}
