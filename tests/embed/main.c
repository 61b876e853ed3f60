/* The embedding project's program: prints the version of the headers it was
 * built with, then decodes the file given and prints its frame count. */
#include <stdio.h>
#include <stdlib.h>

#include "kavomad2.h"
#include "kavomad2_version.h"

int main(int argc, char** argv) {
    printf("kavomad2 %d.%d.%d\n", KAVOMAD2_VERSION_MAJOR, KAVOMAD2_VERSION_MINOR, KAVOMAD2_VERSION_PATCH);
    if (argc != 2) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return 1;
    static uint8_t data[1 << 20];
    size_t size = fread(data, 1, sizeof data, f);
    fclose(f);

    static decoder_state state;
    static int16_t pcm[KAVOMAD2_MAX_FRAME_SAMPLES];
    frame_header header;
    KavoMPEGAudioDecode2Init(&state, &header);
    decode_io io;
    io.input = data;
    io.output = pcm;
    io.input_bit_offset = 0;
    long frames = 0;
    for (;;) {
        io.input_bits = (int32_t)((data + size - io.input) * 8);
        KavoMPEGAudioDecode2(&io, &state, &header);
        if (io.status == STATUS_OK) {
            ++frames;
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break;
        } else {
            io.input += 1;
        }
    }
    KavoMPEGAudioDecode2Exit(&state);
    printf("%ld frames\n", frames);
    return frames > 0 ? 0 : 1;
}
