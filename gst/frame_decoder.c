/*
 * The frame decoder over the extended interface's stream decoder
 * (kavomad2x.h, its framed form): MPEG-1 and the lower sampling rates, Layer I
 * and II, with the interface's tolerances on (scale factor index 63,
 * forbidden bitrate/mode pairs, free format), the CRC check switchable and
 * the library's concealment.
 */
#include "frame_decoder.h"

#include <string.h>

int kavomad2_gst_supports_lower_rates(void) { return 1; }

/* Closes whatever `d` holds first, so reopening doesn't leak the old stream. It also means
   `d->stream` must be null or a live stream on entry: a decoder struct has to be zeroed before its
   first open. */
int kavomad2_gst_open(kavomad2_gst_decoder *d, int crc, int precise, int32_t format, int32_t mono) {
    kavomad2_gst_close(d);
    kavomad2x_stream_options o;
    /* Defaults come first, so options not set below, such as the tolerances, keep the library's
       values. */
    kavomad2x_stream_default_options(&o);
    o.crc = crc;
    o.arithmetic = precise ? KAVOMAD2X_ARITHMETIC_PRECISE : KAVOMAD2X_ARITHMETIC_CONTRACT;
    o.format = format;
    o.mono = mono;
    d->format = format;
    return kavomad2x_stream_create(&o, &d->stream) == KAVOMAD2X_OK;
}

/* The pointer is cleared so that a second close, or the one inside open, doesn't release the same
   stream twice. */
void kavomad2_gst_close(kavomad2_gst_decoder *d) {
    kavomad2x_stream_destroy(d->stream);
    d->stream = NULL;
}

void kavomad2_gst_reset(kavomad2_gst_decoder *d) { kavomad2x_stream_reset(d->stream, KAVOMAD2X_RESET_KEEP_STATS); }

void kavomad2_gst_stats(const kavomad2_gst_decoder *d, kavomad2x_stream_stats *stats) {
    /* Zeroed first, so a counter the library doesn't fill reads as 0. The size goes in before the
       call because it tells the library how large the record is. */
    memset(stats, 0, sizeof *stats);
    stats->size = sizeof *stats;
    kavomad2x_stream_get_stats(d->stream, stats);
}

/* A step of the stream decoder as the element sees it. */
static int describe(const kavomad2_gst_decoder *d, const kavomad2x_stream_frame *f, const uint8_t **pcm,
                    kavomad2_gst_frame *frame) {
    /* These fields are copied for every kind of step, rejected ones included. Those set only in
       the switch otherwise keep the zeros the caller put there. */
    frame->header_faults = f->header_faults;
    frame->version = f->version;
    frame->layer = f->layer;
    frame->rate = f->sample_rate;
    frame->channels = f->channels;
    /* Any layer other than 1 gives 1152, even in a step without PCM, so check the outcome before
       counting these samples. */
    frame->samples = f->layer == 1 ? 384 : 1152;
    frame->tolerated = f->tolerated;
    frame->bitrate = f->bitrate;
    switch (f->kind) {
        /* The only kind that sets `*pcm`. It points into the stream's own storage, so nothing is
           copied or freed here. */
        case KAVOMAD2X_STEP_FRAME:
            *pcm = (const uint8_t *)kavomad2x_stream_pcm_data(d->stream);
            frame->pcm_channels = f->pcm_channels;
            frame->pcm_bytes = f->pcm_bytes;
            /* A concealed frame has PCM and still carries its failure code. For example, a CRC
               failure covered by the previous frame gives status KAVOMAD2X_BAD_CRC, outcome
               KAVOMAD2_GST_CRC_MISMATCH and repeated 1. */
            frame->status = f->concealed ? f->failure : KAVOMAD2X_OK;
            frame->outcome = !f->concealed                     ? KAVOMAD2_GST_DECODED
                             : f->failure == KAVOMAD2X_BAD_CRC ? KAVOMAD2_GST_CRC_MISMATCH
                                                               : KAVOMAD2_GST_FAILED;
            frame->repeated = f->concealed == 1;
            break;
        case KAVOMAD2X_STEP_TRUNCATED:
            frame->outcome = KAVOMAD2_GST_TRUNCATED;
            frame->status = KAVOMAD2X_NEED_DATA;
            break;
        /* Status stays at the caller's zero, since nothing has been decided about the frame yet. */
        case KAVOMAD2X_STEP_HELD: frame->outcome = KAVOMAD2_GST_HELD; break;
        case KAVOMAD2X_STEP_NO_SYNC:
            /* (the interface would search on inside the buffer) */
            frame->outcome = KAVOMAD2_GST_REJECTED;
            frame->status = KAVOMAD2X_NO_SYNC;
            break;
        default:
            frame->outcome = KAVOMAD2_GST_REJECTED;
            /* This status has no text of its own: kavomad2_gst_status_text goes on to the header
               fault flags for the reason. */
            frame->status = KAVOMAD2X_BAD_HEADER;
            break;
    }
    return frame->outcome;
}

static void set_concealment(kavomad2_gst_decoder *d, int silence_concealment) {
    kavomad2x_stream_set_concealment(d->stream,
                                     silence_concealment ? KAVOMAD2X_CONCEAL_SILENCE : KAVOMAD2X_CONCEAL_REPEAT);
}

int kavomad2_gst_decode(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int silence_concealment,
                        const uint8_t **pcm, kavomad2_gst_frame *frame) {
    memset(frame, 0, sizeof *frame);
    *pcm = NULL;
    kavomad2x_stream_frame f;
    f.size = sizeof f;
    /* Set before each decode, so a changed choice applies from this frame on without reopening. */
    set_concealment(d, silence_concealment);
    /* The null buffer of size 0 asks for no copy, as describe fetches the PCM by pointer. When the
       call is refused, `f` holds nothing but its size and must not reach describe. */
    if (kavomad2x_stream_decode_frame_pcm(d->stream, data, size, &f, NULL, 0) != KAVOMAD2X_OK) {
        frame->outcome = KAVOMAD2_GST_REJECTED;
        frame->status = KAVOMAD2X_BAD_ARGUMENT;
        return frame->outcome;
    }
    return describe(d, &f, pcm, frame);
}

size_t kavomad2_gst_feed(kavomad2_gst_decoder *d, const uint8_t *data, size_t size) {
    /* Starts at 0 so that a call that takes nothing reports 0. Fewer than `size` bytes may be
       taken: the caller then drains kavomad2_gst_next and offers the rest again. */
    size_t taken = 0;
    kavomad2x_stream_feed(d->stream, data, size, &taken);
    return taken;
}

void kavomad2_gst_finish(kavomad2_gst_decoder *d) { kavomad2x_stream_finish(d->stream); }

int kavomad2_gst_next(kavomad2_gst_decoder *d, int silence_concealment, const uint8_t **pcm,
                      kavomad2_gst_frame *frame) {
    memset(frame, 0, sizeof *frame);
    *pcm = NULL;
    kavomad2x_stream_frame f;
    f.size = sizeof f;
    set_concealment(d, silence_concealment);
    /* Every result other than OK ends the caller's loop, errors as well as the lack of input. */
    if (kavomad2x_stream_next_pcm(d->stream, &f, NULL, 0) != KAVOMAD2X_OK) return 0;
    /* The outcome is read from `frame`, so the return value is dropped. A rejected or held step
       also returns 1, with `*pcm` null. */
    describe(d, &f, pcm, frame);
    return 1;
}

const char *kavomad2_gst_status_text(const kavomad2_gst_frame *frame) {
    switch (frame->status) {
        case KAVOMAD2X_OK: return "decoded";
        case KAVOMAD2X_NEED_DATA: return "frame incomplete";
        case KAVOMAD2X_NO_SYNC: return "no sync word";
        case KAVOMAD2X_BAD_CRC: return "CRC mismatch";
        case KAVOMAD2X_BAD_ALLOCATION: return "bad bit allocation";
        case KAVOMAD2X_BAD_SCALEFACTOR: return "bad scale factor";
        case KAVOMAD2X_BAD_ARGUMENT: return "bad argument";
        case KAVOMAD2X_NO_ROOM: return "no room for the PCM";
        default: break;
    }
    const uint32_t f = frame->header_faults;
    if (f & KAVOMAD2X_HDR_LAYER) return "not Layer I or II";
    if (f & KAVOMAD2X_HDR_BITRATE) return "bad bitrate index";
    if (f & KAVOMAD2X_HDR_SAMPLE_RATE) return "bad sampling rate index";
    if (f & KAVOMAD2X_HDR_FREE_FORMAT) return "free-format frame of an unusable length";
    if (f & KAVOMAD2X_HDR_MODE_BITRATE) return "bitrate not allowed with the mode";
    if (f & KAVOMAD2X_HDR_VERSION) return "lower sampling rate not enabled";
    return "bad header";
}

const char *kavomad2_gst_tolerated_text(uint32_t tolerated) {
    if (tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) return "scale factor index 63";
    if (tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) return "bitrate not allowed with the mode";
    if (tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT) return "free format";
    if (tolerated & KAVOMAD2X_TOLERATE_LSF) return "lower sampling rate";
    return "none";
}
