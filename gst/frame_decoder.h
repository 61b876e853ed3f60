/*
 * The element's view of the decoder: one parsed frame in, its PCM out, and
 * what the frame was.  Everything the element knows about the library goes
 * through these few functions, so the element does not change when the
 * library beneath does.
 *
 * The state lives inside the element instance: no call allocates.
 */
#ifndef KAVOMAD2_GST_FRAME_DECODER_H
#define KAVOMAD2_GST_FRAME_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "kavomad2x.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Samples (all channels) that always hold one frame's PCM. */
#define KAVOMAD2_GST_MAX_SAMPLES KAVOMAD2X_MAX_FRAME_SAMPLES

typedef enum {
    KAVOMAD2_GST_DECODED = 0,      /* pcm holds the frame */
    KAVOMAD2_GST_CRC_MISMATCH = 1, /* the frame is valid but its check word failed: pcm untouched */
    KAVOMAD2_GST_REJECTED = 2,     /* not decodable: status says why, pcm untouched */
    KAVOMAD2_GST_TRUNCATED = 3,    /* the buffer ends inside the frame */
    KAVOMAD2_GST_FAILED = 4        /* valid header, undecodable side information (bad allocation,
                                      scale factor): rate, channels and samples are the header's,
                                      pcm untouched */
} kavomad2_gst_outcome;

typedef struct kavomad2_gst_frame {
    int32_t outcome;        /* kavomad2_gst_outcome */
    int32_t status;         /* the library's status code (for messages) */
    uint32_t header_faults; /* the library's header fault flags of a rejected header */
    int32_t version;        /* 1: MPEG-1, 2: MPEG-2 lower sampling rates */
    int32_t layer;          /* 1 or 2 */
    int32_t rate;           /* Hz */
    int32_t channels;       /* 1 or 2 */
    int32_t samples;        /* per channel: 384 (Layer I) or 1152 (Layer II) */
    uint32_t tolerated;     /* KAVOMAD2X_TOLERATE_* bits the frame needed */
} kavomad2_gst_frame;

typedef struct kavomad2_gst_decoder {
    kavomad2x_state state;
    kavomad2x_options options;
} kavomad2_gst_decoder;

/* What this build of the decoder offers. */
int kavomad2_gst_supports_lower_rates(void);

void kavomad2_gst_init(kavomad2_gst_decoder *d);
/* Forgets the stream: the next frame decodes as on a fresh decoder. */
void kavomad2_gst_reset(kavomad2_gst_decoder *d);
/* 1: check the CRC words (default); 0: decode protected frames without the
 * check.  Returns 0 when this build cannot ignore them. */
int kavomad2_gst_set_check_crc(kavomad2_gst_decoder *d, int check);
/* 1: the precise arithmetic (default of the element); 0: the contract's 16-bit
 * arithmetic, the PCM of kavomad2.dll.  Set before the first frame (the state is
 * reset at the start of every stream).  Returns 0 when this build has only one. */
int kavomad2_gst_set_precise(kavomad2_gst_decoder *d, int precise);

/* Decodes the frame at the start of `data` (one frame as a parser delivers
 * it; bytes after it are not looked at) into `pcm`, which holds
 * KAVOMAD2_GST_MAX_SAMPLES samples, interleaved.  Fills *frame; returns
 * frame->outcome. */
int kavomad2_gst_decode(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int16_t *pcm,
                        kavomad2_gst_frame *frame);

/* The first of the tolerated faults in `tolerated`, e.g. "scale factor index 63". */
const char *kavomad2_gst_tolerated_text(uint32_t tolerated);

/* Why a frame was not decoded, e.g. "bad scale factor". */
const char *kavomad2_gst_status_text(const kavomad2_gst_frame *frame);

#ifdef __cplusplus
}
#endif

#endif /* KAVOMAD2_GST_FRAME_DECODER_H */
