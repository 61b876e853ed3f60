/*
 * kavomad2dec: a GstAudioDecoder that decodes parsed MPEG audio Layer I and
 * Layer II frames (one frame per input buffer, as mpegaudioparse delivers
 * them) to interleaved PCM: F32LE, S32LE, S24LE (3 bytes) or S16LE, as
 * negotiated with downstream (in that order of preference).
 */
#ifndef KAVOMAD2_GST_KAVOMAD2DEC_H
#define KAVOMAD2_GST_KAVOMAD2DEC_H

#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include "frame_decoder.h"

G_BEGIN_DECLS

/* What a frame whose CRC word does not match gives. */
typedef enum {
    GST_KAVOMAD2DEC_CONCEAL_REPEAT = 0,  /* the previous frame's PCM again */
    GST_KAVOMAD2DEC_CONCEAL_SILENCE = 1, /* silence */
} GstKavomad2DecConcealment;

/* Whether the CRC words of protected frames are checked. */
typedef enum {
    GST_KAVOMAD2DEC_CRC_CHECK = 0,
    GST_KAVOMAD2DEC_CRC_IGNORE = 1,
    GST_KAVOMAD2DEC_CRC_AUTO = 2, /* checked unless stale (failing from the first frame on); the default */
} GstKavomad2DecCrc;

/* Which channels of a two-channel stream the PCM holds (the values of
 * KAVOMAD2X_MONO_*). */
typedef enum {
    GST_KAVOMAD2DEC_MONO_NONE = 0,  /* both */
    GST_KAVOMAD2DEC_MONO_LEFT = 1,  /* the left alone (dual channel: the first programme) */
    GST_KAVOMAD2DEC_MONO_RIGHT = 2, /* the right alone (dual channel: the second programme) */
    GST_KAVOMAD2DEC_MONO_MIX = 3,   /* their mean */
} GstKavomad2DecMono;

#define GST_TYPE_KAVOMAD2DEC (gst_kavomad2dec_get_type())
G_DECLARE_FINAL_TYPE(GstKavomad2Dec, gst_kavomad2dec, GST, KAVOMAD2DEC, GstAudioDecoder)

/* The rank the element registers with: above every other Layer I/II decoder,
 * so that decodebin and playbin choose it. */
#define GST_KAVOMAD2DEC_RANK (GST_RANK_PRIMARY + 1)

GST_ELEMENT_REGISTER_DECLARE(kavomad2dec)

G_END_DECLS

#endif /* KAVOMAD2_GST_KAVOMAD2DEC_H */
