/*
 * The element's view of the decoder: one parsed frame in, its PCM out, and
 * what the frame was.  Everything the element knows about the library goes
 * through these few functions, so the element does not change when the
 * library beneath does.
 *
 * The frames decode through the library's stream decoder, in its framed
 * form (kavomad2x_stream_decode_frame) for parsed input and in its own
 * framing (kavomad2x_stream_feed / next) for a bare stream: the concealment
 * of frames that fail and the counters are the library's, as in the tool.  The decoder's one heap
 * block is made by kavomad2_gst_open; decoding allocates nothing.
 */
#ifndef KAVOMAD2_GST_FRAME_DECODER_H
#define KAVOMAD2_GST_FRAME_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "kavomad2x.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KAVOMAD2_GST_DECODED = 0,      /* pcm holds the frame */
    KAVOMAD2_GST_CRC_MISMATCH = 1, /* the frame is valid but its check word failed: pcm holds its concealment */
    KAVOMAD2_GST_REJECTED = 2,     /* not decodable: status says why, no pcm */
    KAVOMAD2_GST_TRUNCATED = 3,    /* the buffer ends inside the frame, no pcm */
    KAVOMAD2_GST_FAILED = 4,       /* valid header, undecodable side information (bad allocation,
                                      scale factor): pcm holds its concealment */
    KAVOMAD2_GST_HELD = 5          /* the frame waits for the stream's CRC decision (no pcm): its
                                      outcome, and those of the frames before, come from
                                      kavomad2_gst_next */
} kavomad2_gst_outcome;

typedef struct kavomad2_gst_frame {
    int32_t outcome;        /* kavomad2_gst_outcome */
    int32_t status;         /* the library's status code (for messages) */
    uint32_t header_faults; /* the library's header fault flags of a rejected header */
    int32_t version;        /* 1: MPEG-1, 2: MPEG-2 lower sampling rates */
    int32_t layer;          /* 1 or 2 */
    int32_t rate;           /* Hz */
    int32_t channels;       /* of the stream: 1 or 2 */
    int32_t pcm_channels;   /* of the PCM: 1 with a channel selection, else channels */
    uint32_t pcm_bytes;     /* bytes of the PCM (samples x pcm_channels x the format's bytes) */
    int32_t samples;        /* per channel: 384 (Layer I) or 1152 (Layer II) */
    uint32_t tolerated;     /* KAVOMAD2X_TOLERATE_* bits the frame needed */
    int32_t repeated;       /* concealed with the previous frame's PCM (else silence) */
    int32_t bitrate;        /* bit/s (free format: implied by the length) */
} kavomad2_gst_frame;

typedef struct kavomad2_gst_decoder {
    kavomad2x_stream *stream; /* null until opened */
    int32_t format;           /* KAVOMAD2X_FORMAT_* of the PCM, as opened */
} kavomad2_gst_decoder;

/* What this build of the decoder offers. */
int kavomad2_gst_supports_lower_rates(void);

/* Makes the decoder for a stream: crc KAVOMAD2X_CRC_CHECK checks the CRC
 * words, KAVOMAD2X_CRC_IGNORE decodes protected frames without the check,
 * KAVOMAD2X_CRC_ADAPTIVE checks them unless they are stale (they fail from
 * the stream's first frame on: the first frames are then held, see
 * KAVOMAD2_GST_HELD); precise 1 the precise arithmetic (the element's
 * default), 0 the contract's 16-bit arithmetic; format KAVOMAD2X_FORMAT_*
 * (other than S16: the precise arithmetic only), mono KAVOMAD2X_MONO_*
 * (NONE only with the contract's).  Returns 0 when the decoder cannot be
 * made. */
int kavomad2_gst_open(kavomad2_gst_decoder *d, int crc, int precise, int32_t format, int32_t mono);
/* Releases it (an unopened decoder is left alone). */
void kavomad2_gst_close(kavomad2_gst_decoder *d);
/* Forgets the stream: the next frame decodes as on a fresh decoder (the
 * counters carry on). */
void kavomad2_gst_reset(kavomad2_gst_decoder *d);
/* The counters since open. */
void kavomad2_gst_stats(const kavomad2_gst_decoder *d, kavomad2x_stream_stats *stats);

/* Decodes the frame at the start of `data` (one frame as a parser delivers
 * it), concealing it (silence_concealment 0: with the previous frame, 1:
 * with silence) when it fails.  Fills *frame, sets *pcm to its samples
 * (frame->pcm_bytes bytes: frame->samples x frame->pcm_channels samples of
 * the format opened, interleaved, in the host's byte order, valid until the
 * next call; null for a rejected or truncated frame) and returns
 * frame->outcome. */
int kavomad2_gst_decode(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int silence_concealment,
                        const uint8_t **pcm, kavomad2_gst_frame *frame);

/* The unparsed form, for input that is not cut into frames: bytes as they
 * come, framed by the library (sync search, confirmation, free-format
 * lengths).  feed takes up to `size` bytes and returns how many (all of
 * them once next has returned 0); next hands out the next step as decode
 * does and returns 1, or 0 when it needs more input (after finish: at the
 * end, the decoder then ready for a new stream). */
size_t kavomad2_gst_feed(kavomad2_gst_decoder *d, const uint8_t *data, size_t size);
void kavomad2_gst_finish(kavomad2_gst_decoder *d);
int kavomad2_gst_next(kavomad2_gst_decoder *d, int silence_concealment, const uint8_t **pcm, kavomad2_gst_frame *frame);

/* The first of the tolerated faults in `tolerated`, e.g. "scale factor index 63". */
const char *kavomad2_gst_tolerated_text(uint32_t tolerated);

/* Why a frame was not decoded, e.g. "bad scale factor". */
const char *kavomad2_gst_status_text(const kavomad2_gst_frame *frame);

#ifdef __cplusplus
}
#endif

#endif /* KAVOMAD2_GST_FRAME_DECODER_H */
