/*
 * The frame decoder over the three functions of kavomad2.h: MPEG-1 Layer I
 * and II at 32, 44.1 and 48 kHz, rejecting what that interface rejects.
 *
 * The library reports a frame whose CRC word does not match as decoded
 * (STATUS_OK) but leaves the output as it was.  Such a frame is told apart by
 * filling the output of a protected frame with a fixed pseudo-random pattern
 * first: a decoded frame overwrites every sample, and no decoded frame gives
 * back the whole pattern.
 */
#include "frame_decoder.h"

#include <string.h>

/* The samples of one frame with its header fields, read from its first bytes. */
typedef struct peeked_header {
    int32_t version;
    int32_t layer;
    int32_t crc_present;
    int32_t bitrate_index;
    int32_t rate;
    int32_t channels;
    int32_t samples;
} peeked_header;

static const int32_t mpeg1_rates[3] = {44100, 48000, 32000};

static int is_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

static peeked_header peek(const uint8_t *p) {
    peeked_header h;
    const int32_t sf = (p[2] >> 2) & 3;
    h.version = ((p[1] >> 3) & 1) ? 1 : 2;
    h.layer = 4 - ((p[1] >> 1) & 3);
    h.crc_present = (p[1] & 1) ? 0 : 1;
    h.bitrate_index = p[2] >> 4;
    h.rate = h.version == 1 && sf < 3 ? mpeg1_rates[sf] : 0;
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    h.samples = h.layer == 1 ? 384 : h.layer == 2 ? 1152 : 0;
    return h;
}

static int16_t poison_at(uint32_t i) {
    const uint32_t x = i * 2654435761u ^ 0x5A17C3E9u;
    return (int16_t)(uint16_t)(x >> 11);
}

int kavomad2_gst_supports_lower_rates(void) { return 0; }
int kavomad2_gst_supports_crc_ignore(void) { return 0; }
int kavomad2_gst_supports_precise(void) { return 0; }

void kavomad2_gst_init(kavomad2_gst_decoder *d) {
    memset(d, 0, sizeof *d);
    KavoMPEGAudioDecode2Init(&d->state, &d->header);
    d->check_crc = 1;
    for (uint32_t i = 0; i < KAVOMAD2_GST_MAX_SAMPLES; ++i) d->poison[i] = poison_at(i);
}

void kavomad2_gst_reset(kavomad2_gst_decoder *d) {
    KavoMPEGAudioDecode2Exit(&d->state);
    KavoMPEGAudioDecode2Init(&d->state, &d->header);
}

void kavomad2_gst_clear(kavomad2_gst_decoder *d) { KavoMPEGAudioDecode2Exit(&d->state); }

int kavomad2_gst_set_check_crc(kavomad2_gst_decoder *d, int check) {
    /* this interface always checks */
    d->check_crc = 1;
    return check != 0;
}

/* One call of the library on `size` bytes at `data`. */
static int32_t decode_once(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int16_t *pcm,
                           int32_t *output_bytes) {
    decode_io io;
    memset(&io, 0, sizeof io);
    io.input = data;
    io.output = pcm;
    io.input_bits = (int32_t)(size * 8);
    KavoMPEGAudioDecode2(&io, &d->state, &d->header);
    *output_bytes = io.output_bytes;
    return io.status;
}

int kavomad2_gst_decode(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int16_t *pcm,
                        kavomad2_gst_frame *frame) {
    memset(frame, 0, sizeof *frame);
    if (size < 4) {
        frame->outcome = KAVOMAD2_GST_TRUNCATED;
        frame->status = STATUS_NEED_DATA;
        return frame->outcome;
    }
    if (!is_sync(data)) {
        frame->outcome = KAVOMAD2_GST_REJECTED;
        frame->status = STATUS_NO_SYNC;
        return frame->outcome;
    }
    if (size > 0x0FFFFFFF) size = 0x0FFFFFFF; /* input_bits stays a positive int32 */
    const peeked_header h = peek(data);
    frame->version = h.version;
    frame->layer = h.layer;
    frame->rate = h.rate;
    frame->channels = h.channels;
    frame->samples = h.samples;

    const size_t expected = (size_t)(h.samples * h.channels);
    const int poisoned = h.crc_present && expected != 0 && expected <= KAVOMAD2_GST_MAX_SAMPLES;
    if (poisoned) memcpy(pcm, d->poison, expected * sizeof *pcm);

    int32_t output_bytes = 0;
    int32_t status = decode_once(d, data, size, pcm, &output_bytes);
    if (status == STATUS_NEED_DATA && h.bitrate_index != 0 && size <= KAVOMAD2_GST_MAX_COPY) {
        /* The presence check uses the rounded frame length, so a frame that
         * the parser delivers without a padding slot can be one slot short of
         * it: decode it from a copy followed by zero bytes. */
        memcpy(d->copy, data, size);
        memset(d->copy + size, 0, 4);
        status = decode_once(d, d->copy, size + 4, pcm, &output_bytes);
    }
    frame->status = status;
    frame->header_faults =
        (uint32_t)status & (HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE | HDR_ERR_MODE_BITRATE);
    if (status == STATUS_NEED_DATA) {
        frame->outcome = KAVOMAD2_GST_TRUNCATED;
    } else if (status != STATUS_OK) {
        frame->outcome = KAVOMAD2_GST_REJECTED;
    } else {
        const size_t produced = (size_t)output_bytes / sizeof *pcm;
        frame->outcome = KAVOMAD2_GST_DECODED;
        if (poisoned && produced == expected && memcmp(pcm, d->poison, expected * sizeof *pcm) == 0) {
            frame->outcome = KAVOMAD2_GST_CRC_MISMATCH;
        }
        frame->samples = (int32_t)(produced / (size_t)h.channels);
    }
    return frame->outcome;
}

const char *kavomad2_gst_status_text(const kavomad2_gst_frame *frame) {
    const int32_t status = frame->status;
    switch (status) {
        case STATUS_OK: return "decoded";
        case STATUS_NEED_DATA: return "frame incomplete";
        case STATUS_NO_SYNC: return "no sync word";
        case STATUS_BAD_ALLOC: return "bad bit allocation";
        case STATUS_BAD_SCALEFACTOR: return "bad scale factor";
        case STATUS_NO_MEMORY: return "out of memory";
        default: break;
    }
    if (status & HDR_ERR_ID) return "not MPEG-1 (lower sampling rates need the extended decoder)";
    if (status & HDR_ERR_LAYER) return "not Layer I or II";
    if (status & HDR_ERR_BITRATE) return "bad bitrate index";
    if (status & HDR_ERR_SAMPLERATE) return "bad sampling rate index";
    if (status & HDR_ERR_MODE_BITRATE) return "bitrate not allowed with the mode";
    return "unknown fault";
}
