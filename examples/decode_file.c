/* Decodes an MPEG-1 Layer I/II file to raw 16-bit PCM on standard output with
 * the C interface, frame by frame, and prints the frame count and the number
 * of library calls to standard error.  The loop is the one of kavomad2.h.
 * Usage: decode_file FILE > out.pcm */
#include <stdio.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "kavomad2.h"

/* Bytes given to one call: input_bits (a 32-bit count of bits) stays positive. */
#define MAX_CALL_BYTES ((size_t)0x0FFFFFFF)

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
        if (size == cap) {
            uint8_t* more = realloc(data, cap *= 2);
            if (more == NULL) free(data);
            data = more;
        }
    }
    fclose(f);
    if (data == NULL) return 1;

    static decoder_state state; /* about 10 KB */
    static int16_t pcm[KAVOMAD2_MAX_FRAME_SAMPLES];
    frame_header header;
    KavoMPEGAudioDecode2Init(&state, &header);
    decode_io io = {0};
    io.output = pcm;
    const uint8_t* pos = data;
    const uint8_t* const end = data + size;
    long frames = 0, calls = 0;
    for (;;) {
        /* every call starts at a sync word (the library's own search: 0xFF,
         * then a byte of 0xF0 or more), so that a rejected frame is stepped
         * over from its sync position and junk is read once */
        while (end - pos >= 2 && !(pos[0] == 0xFF && pos[1] >= 0xF0)) ++pos;
        if (end - pos < 4) break;
        const size_t left = (size_t)(end - pos) < MAX_CALL_BYTES ? (size_t)(end - pos) : MAX_CALL_BYTES;
        io.input = pos;
        io.input_bits = (int32_t)(left * 8);
        const int32_t length = KavoMPEGAudioDecode2(&io, &state, &header);
        ++calls;
        if (io.status == STATUS_OK) {
            /* (after a CRC mismatch the buffer still holds the previous frame) */
            fwrite(pcm, 1, (size_t)io.output_bytes, stdout);
            ++frames;
            /* a free-format frame has length 0: go on after the bits it read
             * (kavomad2::StreamDecoder finds such lengths exactly) */
            if (length != 0) {
                pos = io.input;
            } else {
                pos += ((size_t)io.bits_used + 7) / 8;
            }
            if (pos > end) pos = end; /* a last frame without its padding */
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break; /* the end of the input */
        } else {
            pos += 1; /* header fault or side-information error: past this sync word */
        }
    }
    KavoMPEGAudioDecode2Exit(&state);
    free(data);
    fprintf(stderr, "%ld frames, %ld calls\n", frames, calls);
    return frames > 0 ? 0 : 1;
}
