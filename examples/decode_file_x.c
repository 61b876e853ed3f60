/* Decodes an MPEG audio Layer I/II file with the extended decoder
 * (kavomad2x.h) and writes raw 16-bit PCM (native byte order, channels
 * interleaved) to standard output; a summary goes to standard error.
 *
 *     example_decode_file_x FILE [--crc=ignore] [--precise] > out.pcm
 *
 * (the contract's 16-bit arithmetic unless --precise, so that the PCM is
 * decode_file.c's; the extended decoder's own default is the precise one)
 *
 * The loop is the one of kavomad2x.h, with one addition: a header is taken
 * after lost sync (and at the start) only when the next frame's header
 * matches.  A free-format stream's frame length is measured by
 * kavomad2x_measure_free_format at its first frame. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavomad2x.h"

/* Whether the frame at data[0] (its header read into h) is followed by a
 * matching header (same version, layer, rate, protection, free format or not)
 * or ends the input exactly: a header found after lost sync, or the first of
 * a stream, is taken only then, so that junk with header-like bytes does not
 * play as false frames. */
static int confirmed(const kavomad2x_options *opt, const kavomad2x_result *h, const uint8_t *data, size_t size) {
    kavomad2x_result r;
    const size_t end = (size_t)h->frame_bytes;
    if (h->frame_bytes <= 0 || end > size) return 0;
    if (end == size || end + 1 == size) return 1;
    if (kavomad2x_read_header(opt, data + end, size - end, &r) != KAVOMAD2X_OK) return 0;
    return ((r.header ^ h->header) & 0xFFFF0C00u) == 0 && (r.bitrate_index == 0) == (h->bitrate_index == 0);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [--crc=ignore] [--precise] > out.pcm\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *data = (uint8_t *)malloc(n > 0 ? (size_t)n : 1);
    const size_t size = data != NULL && n > 0 ? fread(data, 1, (size_t)n, f) : 0;
    fclose(f);

    static kavomad2x_state st; /* 12 KB: not on the stack */
    kavomad2x_options opt;
    kavomad2x_result res;
    static int16_t pcm[KAVOMAD2X_MAX_FRAME_SAMPLES];
    kavomad2x_init(&st);
    kavomad2x_default_options(&opt);
    opt.arithmetic = KAVOMAD2X_ARITHMETIC_CONTRACT;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--crc=ignore") == 0) opt.crc = KAVOMAD2X_CRC_IGNORE;
        if (strcmp(argv[i], "--precise") == 0) opt.arithmetic = KAVOMAD2X_ARITHMETIC_PRECISE;
    }

    long frames = 0, rejected = 0, crc_bad = 0, tolerated[4] = {0, 0, 0, 0};
    int32_t rate = 0, channels = 0, version = 0, layer = 0;
    size_t at = 0;
    int in_sync = 0;
    for (;;) {
        if (!in_sync) {
            /* step to the next confirmed header */
            kavomad2x_result h;
            while (at < size) {
                const int32_t hs = kavomad2x_read_header(&opt, data + at, size - at, &h);
                if (hs == KAVOMAD2X_OK && confirmed(&opt, &h, data + at, size - at)) break;
                if (hs == KAVOMAD2X_BAD_HEADER && h.header_faults == KAVOMAD2X_HDR_FREE_FORMAT &&
                    opt.free_format_bytes == 0) {
                    opt.free_format_bytes = kavomad2x_measure_free_format(data + at, size - at);
                    if (opt.free_format_bytes != 0) continue;
                }
                ++at;
            }
            in_sync = 1;
        }
        const int32_t s = kavomad2x_decode(&st, &opt, data + at, size - at, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES, &res);
        if (s == KAVOMAD2X_OK) {
            fwrite(pcm, sizeof(int16_t), (size_t)(res.samples_per_channel * res.channels), stdout);
            if (frames++ == 0)
                rate = res.sample_rate, channels = res.channels, version = res.version, layer = res.layer;
            for (int b = 0; b < 4; ++b) tolerated[b] += (res.tolerated >> b) & 1;
        } else if (s == KAVOMAD2X_NO_SYNC || s == KAVOMAD2X_BAD_ARGUMENT) {
            break;
        } else if (s == KAVOMAD2X_BAD_HEADER && res.header_faults == KAVOMAD2X_HDR_FREE_FORMAT &&
                   opt.free_format_bytes == 0) {
            opt.free_format_bytes =
                kavomad2x_measure_free_format(data + at + (size_t)res.sync, size - at - (size_t)res.sync);
            if (opt.free_format_bytes != 0) continue; /* the same frame again, now with its length */
            ++rejected;
        } else if (s == KAVOMAD2X_BAD_CRC) {
            ++crc_bad;
        } else if (s != KAVOMAD2X_NEED_DATA || res.header != 0) {
            ++rejected; /* a false or broken header, or a truncated frame */
            in_sync = 0;
        }
        if (s == KAVOMAD2X_OK && res.sync != 0) in_sync = 0; /* bytes skipped before this frame */
        at += (size_t)res.next;
    }
    fprintf(stderr,
            "frames %ld (MPEG-%d Layer %d, %d Hz, %d channels), crc mismatches %ld, rejected %ld, "
            "tolerated: scale factor 63 %ld, bitrate/mode %ld, free format %ld (%d bytes), lower rates %ld\n",
            frames, version, layer, (int)rate, (int)channels, crc_bad, rejected, tolerated[0], tolerated[1],
            tolerated[2], (int)opt.free_format_bytes, tolerated[3]);
    free(data);
    return frames > 0 ? 0 : 1;
}
