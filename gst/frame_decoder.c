/*
 * The frame decoder over the extended interface (kavomad2x.h): MPEG-1 and the
 * lower sampling rates, Layer I and II, with the interface's tolerances on
 * (scale factor index 63, forbidden bitrate/mode pairs, free format) and the
 * CRC check switchable.
 */
#include "frame_decoder.h"

#include <string.h>

/* Twelve set bits are required: FF FD passes, FF E3 does not. Two bytes are read without a length
   check, so the caller must test the size first. */
static int is_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

/* The constant 1 makes make_template in the element put the 16000, 22050 and 24000 Hz rates into
   both pad templates. */
int kavomad2_gst_supports_lower_rates(void) { return 1; }

void kavomad2_gst_init(kavomad2_gst_decoder *d) {
    memset(d, 0, sizeof *d);
    kavomad2x_init(&d->state);
    kavomad2x_default_options(&d->options);
}

/* Only the state is renewed. The options stay, so the CRC and arithmetic choices survive a flush,
   which calls this without setting them again. */
void kavomad2_gst_reset(kavomad2_gst_decoder *d) { kavomad2x_init(&d->state); }

int kavomad2_gst_set_check_crc(kavomad2_gst_decoder *d, int check) {
    d->options.crc = check ? KAVOMAD2X_CRC_CHECK : KAVOMAD2X_CRC_IGNORE;
    /* A nonzero return keeps the element's start from posting its "not available in this build"
       warning. */
    return 1;
}

int kavomad2_gst_set_precise(kavomad2_gst_decoder *d, int precise) {
    d->options.arithmetic = precise ? KAVOMAD2X_ARITHMETIC_PRECISE : KAVOMAD2X_ARITHMETIC_CONTRACT;
    return 1;
}

int kavomad2_gst_decode(kavomad2_gst_decoder *d, const uint8_t *data, size_t size, int16_t *pcm,
                        kavomad2_gst_frame *frame) {
    /* Cleared first so that the early returns below leave rate, channels and samples at zero, not
       at values from an earlier frame. */
    memset(frame, 0, sizeof *frame);
    if (size < 4) {
        frame->outcome = KAVOMAD2_GST_TRUNCATED;
        frame->status = KAVOMAD2X_NEED_DATA;
        return frame->outcome;
    }
    if (!is_sync(data)) {
        /* (the interface would search on inside the buffer) */
        frame->outcome = KAVOMAD2_GST_REJECTED;
        frame->status = KAVOMAD2X_NO_SYNC;
        return frame->outcome;
    }
    /* A free-format frame's length is the buffer's: the parser delivers one
     * frame per buffer. */
    d->options.free_format_bytes = 0;
    if ((data[2] >> 4) == 0) {
        const size_t slot = ((data[1] >> 1) & 3) == 3 ? 4 : 1;
        const size_t pad = (data[2] >> 1) & 1 ? slot : 0;
        const size_t bytes = size > pad ? size - pad : 0;
        d->options.free_format_bytes = bytes <= KAVOMAD2X_MAX_FREE_FORMAT_BYTES ? (int32_t)bytes : 0;
    }
    kavomad2x_result r;
    const int32_t status = kavomad2x_decode(&d->state, &d->options, data, size, pcm, KAVOMAD2_GST_MAX_SAMPLES, &r);
    frame->status = status;
    frame->header_faults = r.header_faults;
    frame->version = r.version;
    frame->layer = r.layer;
    frame->rate = r.sample_rate;
    frame->channels = r.channels;
    /* Provisional count from the layer, replaced by the decoder's own on success. For a CRC
       mismatch or a failed frame it stays, and the element conceals that many samples per channel. */
    frame->samples = r.layer == 1 ? 384 : 1152;
    frame->tolerated = r.tolerated;
    /* Success counts only with r.sync at 0; otherwise the result falls through to the last branch
       and is rejected. */
    if (status == KAVOMAD2X_OK && r.sync == 0) {
        frame->outcome = KAVOMAD2_GST_DECODED;
        frame->samples = r.samples_per_channel;
    } else if (status == KAVOMAD2X_BAD_CRC && r.sync == 0) {
        frame->outcome = KAVOMAD2_GST_CRC_MISMATCH;
    } else if ((status == KAVOMAD2X_BAD_ALLOCATION || status == KAVOMAD2X_BAD_SCALEFACTOR) && r.sync == 0 &&
               r.header_faults == 0) {
        /* Header faults must be absent here because the element relies on rate and channels to
           conceal the frame. */
        frame->outcome = KAVOMAD2_GST_FAILED;
    } else if (status == KAVOMAD2X_NEED_DATA) {
        frame->outcome = KAVOMAD2_GST_TRUNCATED;
    } else {
        frame->outcome = KAVOMAD2_GST_REJECTED;
    }
    return frame->outcome;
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
    /* Other status codes are explained by the header fault flags. Several may be set; the first
       match in this order is the one reported. */
    const uint32_t f = frame->header_faults;
    if (f & KAVOMAD2X_HDR_LAYER) return "not Layer I or II";
    if (f & KAVOMAD2X_HDR_BITRATE) return "bad bitrate index";
    if (f & KAVOMAD2X_HDR_SAMPLE_RATE) return "bad sampling rate index";
    if (f & KAVOMAD2X_HDR_FREE_FORMAT) return "free-format frame of an unusable length";
    if (f & KAVOMAD2X_HDR_MODE_BITRATE) return "bitrate not allowed with the mode";
    if (f & KAVOMAD2X_HDR_VERSION) return "lower sampling rate not enabled";
    return "bad header";
}

/* One name is returned even when several bits are set. The element passes only the kinds it has
   not yet seen, so the name is a new one. */
const char *kavomad2_gst_tolerated_text(uint32_t tolerated) {
    if (tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) return "scale factor index 63";
    if (tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) return "bitrate not allowed with the mode";
    if (tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT) return "free format";
    if (tolerated & KAVOMAD2X_TOLERATE_LSF) return "lower sampling rate";
    return "none";
}
