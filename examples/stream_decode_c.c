/*
 * Decodes a file to raw 16-bit PCM on standard output with the C stream face
 * of the extended library (kavomad2x_stream_*): the audio found inside its
 * tags (kavomad2x_find_payload), fed in small chunks, every frame or
 * rejection taken one at a time, the counters printed to standard error.
 * Usage: stream_decode_c [--precise] FILE > out.pcm
 * (the contract's 16-bit arithmetic unless --precise, so that the PCM is
 * decode_file.c's; the stream face's own default is the precise one)
 */
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "kavomad2x.h"

static size_t KAVOMAD2X_CALL read_file(void *user, uint64_t offset, uint8_t *out, size_t size) {
    FILE *f = (FILE *)user;
    if (fseek(f, (long)offset, SEEK_SET) != 0) return 0;
    return fread(out, 1, size, f);
}

/* Writes the PCM of every step the decoder holds; returns the last status. */
static int32_t drain(kavomad2x_stream *s, int16_t *pcm) {
    kavomad2x_stream_frame frame;
    int32_t status;
    frame.size = sizeof frame;
    while ((status = kavomad2x_stream_next(s, &frame, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES)) == KAVOMAD2X_OK) {
        if (frame.kind == KAVOMAD2X_STEP_FRAME) {
            fwrite(pcm, sizeof *pcm, (size_t)frame.samples_per_channel * (size_t)frame.channels, stdout);
        }
    }
    return status;
}

int main(int argc, char **argv) {
    static int16_t pcm[KAVOMAD2X_MAX_FRAME_SAMPLES];
    const int precise = argc > 2 && strcmp(argv[1], "--precise") == 0;
    const char *name = argv[argc - 1];
    FILE *in = argc > 1 ? fopen(name, "rb") : NULL;
    if (in == NULL) {
        fprintf(stderr, "usage: stream_decode_c [--precise] FILE > out.pcm\n");
        return 2;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    fseek(in, 0, SEEK_END);
    const uint64_t size = (uint64_t)ftell(in);
    kavomad2x_payload audio;
    audio.size = sizeof audio;
    if (kavomad2x_find_payload(read_file, in, size, &audio) != KAVOMAD2X_OK || audio.fatal) {
        fprintf(stderr, "%s: no MPEG audio\n", name);
        return 1;
    }

    kavomad2x_stream_options options;
    kavomad2x_stream_default_options(&options);
    options.arithmetic = precise ? KAVOMAD2X_ARITHMETIC_PRECISE : KAVOMAD2X_ARITHMETIC_CONTRACT;
    kavomad2x_stream *s;
    if (kavomad2x_stream_create(&options, &s) != KAVOMAD2X_OK) return 1;
    uint8_t chunk[4096];
    for (uint64_t at = audio.offset; at < audio.offset + audio.length;) {
        const uint64_t left = audio.offset + audio.length - at;
        const size_t n = read_file(in, at, chunk, left < sizeof chunk ? (size_t)left : sizeof chunk);
        if (n == 0) break;
        at += n;
        for (size_t used = 0, taken; used < n; used += taken) {
            if (kavomad2x_stream_feed(s, chunk + used, n - used, &taken) == KAVOMAD2X_OK) drain(s, pcm);
        }
    }
    kavomad2x_stream_finish(s);
    drain(s, pcm);

    kavomad2x_stream_stats st;
    st.size = sizeof st;
    kavomad2x_stream_get_stats(s, &st);
    fprintf(stderr, "%llu frames, %llu CRC mismatches concealed, %llu bytes skipped\n",
            (unsigned long long)(st.frames_layer1 + st.frames_layer2), (unsigned long long)st.crc_concealed,
            (unsigned long long)st.bytes_skipped);
    kavomad2x_stream_destroy(s);
    fclose(in);
    return st.frames_layer1 + st.frames_layer2 > 0 ? 0 : 1;
}
