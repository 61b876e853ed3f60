/* Decodes an MPEG-1 Layer I/II file to raw 16-bit PCM on standard output with
 * the C interface, frame by frame, and prints the frame count to standard error.
 * Usage: decode_file FILE > out.pcm */
#include <stdio.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "kavomad2.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE > out.pcm\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY); /* no newline translation of the PCM */
#endif
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* the whole file in memory: the library decodes from where `input` points */
    size_t cap = 1 << 16, size = 0, n;
    uint8_t* data = malloc(cap);
    while (data != NULL && (n = fread(data + size, 1, cap - size, f)) > 0) {
        size += n;
        if (size == cap) data = realloc(data, cap *= 2);
    }
    fclose(f);
    if (data == NULL) return 1;

    static decoder_state state; /* about 10 KB */
    static int16_t pcm[KAVOMAD2_MAX_FRAME_SAMPLES];
    frame_header header;
    KavoMPEGAudioDecode2Init(&state, &header);
    decode_io io = {0};
    io.input = data;
    io.output = pcm;
    const uint8_t* end = data + size;
    long frames = 0;
    while (io.input < end) {
        const uint8_t* at = io.input;
        io.input_bits = (int32_t)((end - io.input) * 8);
        KavoMPEGAudioDecode2(&io, &state, &header);
        if (io.status == STATUS_OK) {
            /* (after a CRC mismatch the buffer still holds the previous frame) */
            fwrite(pcm, 1, (size_t)io.output_bytes, stdout);
            ++frames;
            /* a free-format frame has no length to advance by: step a byte and
             * let the search find the next frame (kavomad2::StreamDecoder
             * finds such lengths) */
            if (io.input == at) io.input += 1;
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break; /* the end of the input */
        } else {
            io.input += 1; /* header fault or side-information error: skip a byte */
        }
    }
    KavoMPEGAudioDecode2Exit(&state);
    free(data);
    fprintf(stderr, "%ld frames\n", frames);
    return frames > 0 ? 0 : 1;
}
