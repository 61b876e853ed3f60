/*
 * kavomad2dec: parsed MPEG audio Layer I/II frames to PCM.
 *
 * The sample format is negotiated with downstream when the first frame
 * arrives: the first of F32LE, S32LE, S24LE (packed, 3 bytes) and S16LE that
 * downstream accepts, so that "kavomad2dec ! audioconvert" gets float and a
 * caps filter chooses any of them; with the contract's arithmetic
 * (precise=false) S16LE only.  The decoder is made for that format then, and
 * keeps it for the stream (later rate or channel changes renegotiate the
 * rate and channels only).  The library gives samples in the host's byte
 * order; the caps are little-endian, so a big-endian host swaps them.  The
 * "mono" property keeps one channel of a two-channel stream (or their mean).
 *
 * Parsed input (parsed=true, from mpegaudioparse or a demuxer's parser) has
 * one frame per buffer; a bare stream (parsed=false, or no caps: filesrc
 * alone) is framed by the library's stream decoder, as the tool frames it
 * (sync search, the next header's confirmation, free-format lengths), so
 * its PCM is the tool's.  The decoded frames go out "frames-per-buffer" at a
 * time (1 by default: a buffer per frame), fewer before a format change, a
 * rejected frame and at the end; the base class stamps them from the sample
 * counts.  A frame
 * whose CRC word does not match, or whose header is sound but whose side
 * information is not (a bad allocation), is concealed for its whole duration
 * (the previous frame's PCM again, or silence, by the "concealment" property);
 * a frame the decoder rejects outright (its header) gives no output: it is counted by the base class's
 * error accounting (its "max-errors" property turns too many into an error)
 * and posted as a warning.  A flush (a seek) or a discontinuity resets
 * the decoder, so that the PCM from the next frame on equals a fresh decode
 * from that frame.  A change of sampling rate or channel count mid-stream
 * renegotiates the source caps.
 *
 * By default ("crc" auto) a stream whose CRC words fail from its first frame
 * on, in sound frames, is taken to carry stale words and decodes unchecked,
 * as the tool does: its first frames are held (no output) until the decoder
 * has judged them, then finished in order.
 *
 * The frames decode through the library's stream decoder (its framed form),
 * which conceals as the tool does; it is made when the element starts, and
 * decoding a buffer allocates nothing beyond the output buffer the base
 * class hands out.
 */
#include "kavomad2dec.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kavomad2dec_debug);
#define GST_CAT_DEFAULT kavomad2dec_debug

/* Warnings posted for CRC mismatches, and for rejected frames, before
 * further ones are only counted (and logged). */
#define CRC_WARNINGS 10
#define REJECT_WARNINGS 10

enum { PROP_0, PROP_CRC, PROP_CONCEALMENT, PROP_PRECISE, PROP_FRAMES_PER_BUFFER, PROP_MONO };

#define DEFAULT_CRC GST_KAVOMAD2DEC_CRC_AUTO
#define DEFAULT_CONCEALMENT GST_KAVOMAD2DEC_CONCEAL_REPEAT
#define DEFAULT_PRECISE TRUE
#define DEFAULT_FRAMES_PER_BUFFER 1
#define MAX_FRAMES_PER_BUFFER 64
/* The PCM of the largest frame in the widest format: 1152 samples of two
 * channels of 4 bytes (F32LE, S32LE). */
#define MAX_FRAME_BYTES KAVOMAD2X_MAX_FRAME_BYTES
#define DEFAULT_MONO GST_KAVOMAD2DEC_MONO_NONE

/* The source formats in the order they are preferred, with the library's. */
static const struct {
    GstAudioFormat gst;
    const char *name;
    int32_t library;
} output_formats[] = {
    {GST_AUDIO_FORMAT_F32LE, "F32LE", KAVOMAD2X_FORMAT_F32},
    {GST_AUDIO_FORMAT_S32LE, "S32LE", KAVOMAD2X_FORMAT_S32},
    {GST_AUDIO_FORMAT_S24LE, "S24LE", KAVOMAD2X_FORMAT_S24},
    {GST_AUDIO_FORMAT_S16LE, "S16LE", KAVOMAD2X_FORMAT_S16},
};
#define N_OUTPUT_FORMATS (sizeof output_formats / sizeof output_formats[0])

struct _GstKavomad2Dec {
    GstAudioDecoder parent;

    /* properties (under the object lock) */
    GstKavomad2DecCrc crc;
    GstKavomad2DecConcealment concealment;
    gboolean precise;
    guint frames_per_buffer;
    GstKavomad2DecMono mono;

    /* the stream (streaming thread only) */
    kavomad2_gst_decoder decoder; /* made at the first frame, for the format negotiated */
    guint format;                 /* index in output_formats, once the decoder is made */
    gint rate;                    /* of the source caps set, 0 before the first frame */
    gint channels;
    gint bitrate;      /* bit/s of the last frame (0: none yet) */
    gboolean unparsed; /* a bare stream, framed here (set_format; no caps: bare) */

    /* the PCM of decoded frames not yet pushed, of the current format */
    guint8 *held; /* MAX_FRAMES_PER_BUFFER frames, made at start */
    gsize held_bytes;
    guint held_frames;
    guint held_inputs;      /* parsed input: the input frames they came from */
    gboolean input_pending; /* bare stream: an input buffer is left unfinished */

    /* counts since start (the frames and the concealed ones: the decoder's) */
    guint64 rejected;
    guint64 tolerated;      /* frames decoded through a tolerated fault */
    guint32 tolerated_seen; /* the kinds of fault met so far */
    gboolean stale_said;    /* the warning that the CRC words are stale was posted */
};

/* The sampling rates of the caps: MPEG-1's, and the lower ones of MPEG-2 when
 * the decoder beneath takes them (otherwise decodebin would choose this
 * element for streams it cannot decode). */
#define MPEG1_RATES "32000, 44100, 48000"
#define ALL_RATES "16000, 22050, 24000, 32000, 44100, 48000"

static GstPadTemplate *make_template(const char *name, GstPadDirection direction, const char *format) {
    const char *rates = kavomad2_gst_supports_lower_rates() ? ALL_RATES : MPEG1_RATES;
    gchar *text = g_strdup_printf(format, rates);
    GstCaps *caps = gst_caps_from_string(text);
    g_free(text);
    GstPadTemplate *t = gst_pad_template_new(name, direction, GST_PAD_ALWAYS, caps);
    gst_caps_unref(caps);
    return t;
}

#define GST_TYPE_KAVOMAD2DEC_CRC (gst_kavomad2dec_crc_get_type())
static GType gst_kavomad2dec_crc_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {GST_KAVOMAD2DEC_CRC_CHECK, "Check the CRC words; a mismatch conceals the frame", "check"},
        {GST_KAVOMAD2DEC_CRC_IGNORE, "Decode protected frames without checking them", "ignore"},
        {GST_KAVOMAD2DEC_CRC_AUTO,
         "Check the CRC words, unless they fail from the stream's first frame on (stale): then ignore them", "auto"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstKavomad2DecCrc", values));
    return (GType)type;
}

#define GST_TYPE_KAVOMAD2DEC_MONO (gst_kavomad2dec_mono_get_type())
static GType gst_kavomad2dec_mono_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {GST_KAVOMAD2DEC_MONO_NONE, "Both channels", "none"},
        {GST_KAVOMAD2DEC_MONO_LEFT, "The left channel alone (dual channel: the first programme)", "left"},
        {GST_KAVOMAD2DEC_MONO_RIGHT, "The right channel alone (dual channel: the second programme)", "right"},
        {GST_KAVOMAD2DEC_MONO_MIX, "The mean of both channels", "mix"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstKavomad2DecMono", values));
    return (GType)type;
}

#define GST_TYPE_KAVOMAD2DEC_CONCEALMENT (gst_kavomad2dec_concealment_get_type())
static GType gst_kavomad2dec_concealment_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {GST_KAVOMAD2DEC_CONCEAL_REPEAT, "Repeat the previous frame", "repeat"},
        {GST_KAVOMAD2DEC_CONCEAL_SILENCE, "Silence", "silence"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstKavomad2DecConcealment", values));
    }
    return (GType)type;
}

G_DEFINE_TYPE(GstKavomad2Dec, gst_kavomad2dec, GST_TYPE_AUDIO_DECODER)
GST_ELEMENT_REGISTER_DEFINE(kavomad2dec, "kavomad2dec", GST_KAVOMAD2DEC_RANK, GST_TYPE_KAVOMAD2DEC)

/* Forgets the stream: decoder history and the frame kept for concealment. */
static void forget_stream(GstKavomad2Dec *self) { kavomad2_gst_reset(&self->decoder); }

static gboolean gst_kavomad2dec_start(GstAudioDecoder *base) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    self->rate = self->channels = 0;
    self->bitrate = 0;
    self->unparsed = TRUE;
    self->held_bytes = 0;
    self->held_frames = self->held_inputs = 0;
    self->input_pending = FALSE;
    if (self->held == NULL) self->held = g_malloc((gsize)MAX_FRAMES_PER_BUFFER * MAX_FRAME_BYTES);
    self->rejected = self->tolerated = 0;
    self->tolerated_seen = 0;
    self->stale_said = FALSE;
    kavomad2_gst_close(&self->decoder); /* made at the first frame, for the format negotiated */
    GST_OBJECT_LOCK(self);
    const gboolean precise = self->precise;
    const GstKavomad2DecMono mono = self->mono;
    GST_OBJECT_UNLOCK(self);
    if (!precise && mono != GST_KAVOMAD2DEC_MONO_NONE) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (NULL), ("the mono property needs precise=true"));
        return FALSE;
    }
    return TRUE;
}

/* The first of the formats (S16LE alone with the contract's arithmetic)
 * that downstream accepts; N_OUTPUT_FORMATS when it takes none. */
static guint choose_format(GstKavomad2Dec *self, gboolean precise) {
    GstCaps *peer = gst_pad_peer_query_caps(GST_AUDIO_DECODER_SRC_PAD(self), NULL);
    guint chosen = N_OUTPUT_FORMATS;
    for (guint i = precise ? 0 : N_OUTPUT_FORMATS - 1; i < N_OUTPUT_FORMATS && chosen == N_OUTPUT_FORMATS; ++i) {
        GstCaps *one = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, output_formats[i].name, "layout",
                                           G_TYPE_STRING, "interleaved", NULL);
        if (peer == NULL || gst_caps_can_intersect(peer, one)) chosen = i;
        gst_caps_unref(one);
    }
    if (peer != NULL) {
        GST_DEBUG_OBJECT(self, "downstream takes %" GST_PTR_FORMAT, (void *)peer);
        gst_caps_unref(peer);
    }
    return chosen;
}

/* Makes the decoder for the format downstream takes. */
static gboolean open_decoder(GstKavomad2Dec *self) {
    GST_OBJECT_LOCK(self);
    const GstKavomad2DecCrc crc = self->crc;
    const gboolean precise = self->precise;
    const GstKavomad2DecMono mono = self->mono;
    GST_OBJECT_UNLOCK(self);
    const int mode = crc == GST_KAVOMAD2DEC_CRC_CHECK    ? KAVOMAD2X_CRC_CHECK
                     : crc == GST_KAVOMAD2DEC_CRC_IGNORE ? KAVOMAD2X_CRC_IGNORE
                                                         : KAVOMAD2X_CRC_ADAPTIVE;
    self->format = choose_format(self, precise);
    if (self->format == N_OUTPUT_FORMATS) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL),
                          ("downstream takes none of %s", precise ? "F32LE, S32LE, S24LE, S16LE" : "S16LE"));
        return FALSE;
    }
    GST_INFO_OBJECT(self, "decoding to %s", output_formats[self->format].name);
    if (!kavomad2_gst_open(&self->decoder, mode, precise, output_formats[self->format].library, (int32_t)mono)) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL), ("cannot make the decoder"));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_kavomad2dec_stop(GstAudioDecoder *base) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    kavomad2x_stream_stats s;
    kavomad2_gst_stats(&self->decoder, &s);
    GST_INFO_OBJECT(self,
                    "%" G_GUINT64_FORMAT " frames (%" G_GUINT64_FORMAT " with tolerated faults), %" G_GUINT64_FORMAT
                    " CRC mismatches and %" G_GUINT64_FORMAT " failed frames concealed, %" G_GUINT64_FORMAT
                    " frames rejected",
                    (guint64)(s.frames_layer1 + s.frames_layer2), self->tolerated, (guint64)s.crc_concealed,
                    (guint64)(s.bad_alloc + s.bad_scalefactor), self->rejected);
    kavomad2_gst_close(&self->decoder);
    g_free(self->held);
    self->held = NULL;
    return TRUE;
}

static gboolean gst_kavomad2dec_set_format(GstAudioDecoder *base, GstCaps *caps) {
    /* the frames carry their own format: the source caps follow the first
     * one; the caps tell whether the input is cut into frames */
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    GST_DEBUG_OBJECT(base, "sink caps %" GST_PTR_FORMAT, (void *)caps);
    gboolean parsed = FALSE;
    const GstStructure *st = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : NULL;
    if (st == NULL || !gst_structure_get_boolean(st, "parsed", &parsed)) parsed = FALSE;
    if (self->unparsed != !parsed) forget_stream(self);
    self->unparsed = !parsed;
    return TRUE;
}

static void gst_kavomad2dec_flush(GstAudioDecoder *base, gboolean hard) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    GST_DEBUG_OBJECT(self, "%s flush: decoder reset", hard ? "hard" : "soft");
    forget_stream(self);
    self->held_bytes = 0; /* (the base class drops the input frames they came from) */
    self->held_frames = self->held_inputs = 0;
    self->input_pending = FALSE;
}

/* Sets the source caps when the frame's format differs from them. */
static gboolean follow_format(GstKavomad2Dec *self, const kavomad2_gst_frame *f) {
    if (f->rate == self->rate && f->pcm_channels == self->channels) return TRUE;
    if (self->rate != 0) {
        GST_INFO_OBJECT(self, "format changes from %d Hz %d ch to %d Hz %d ch", self->rate, self->channels, f->rate,
                        f->pcm_channels);
    }
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, output_formats[self->format].gst, f->rate, f->pcm_channels, NULL);
    if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info)) return FALSE;
    self->rate = f->rate;
    self->channels = f->pcm_channels;
    return TRUE;
}

/* A frame's PCM into the frames held for output: as it is on a
 * little-endian host, each sample's bytes reversed on a big-endian one (the
 * caps are LE). */
static void copy_le(guint8 *to, const uint8_t *pcm, gsize bytes, int32_t format) {
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
    (void)format;
    memcpy(to, pcm, bytes);
#else
    const gsize width = (gsize)KAVOMAD2X_FORMAT_BYTES(format);
    for (gsize at = 0; at + width <= bytes; at += width) {
        for (gsize b = 0; b < width; ++b) to[at + b] = pcm[at + width - 1 - b];
    }
#endif
}

/* A frame the decoder could not decode: counted, reported, skipped. */
static GstFlowReturn reject_frame(GstKavomad2Dec *self, const kavomad2_gst_frame *f, gsize size) {
    GstFlowReturn ret = GST_FLOW_OK;
    ++self->rejected;
    const char *what = f->outcome == KAVOMAD2_GST_TRUNCATED ? "Incomplete frame skipped" : "Frame skipped";
    GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, ("%s: %s", what, kavomad2_gst_status_text(f)),
                            ("status 0x%x, %" G_GSIZE_FORMAT " bytes, %" G_GUINT64_FORMAT " frames rejected so far",
                             (unsigned)f->status, size, self->rejected),
                            ret);
    if (ret != GST_FLOW_OK) return ret;
    /* tolerated: the base class only logs it */
    if (self->rejected <= REJECT_WARNINGS) {
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("%s: %s", what, kavomad2_gst_status_text(f)),
                            ("%" G_GUINT64_FORMAT " frames rejected so far%s", self->rejected,
                             self->rejected == REJECT_WARNINGS ? "; further ones are only counted" : ""));
    }
    return gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(self), NULL, 1);
}

/* Pushes the frames held as one buffer: parsed input finishes the input
 * frames they came from; a bare stream's go out as parts of the input
 * buffer left pending (finish_input: as its end). */
static GstFlowReturn push_held(GstKavomad2Dec *self, gboolean finish_input) {
    GstAudioDecoder *base = GST_AUDIO_DECODER(self);
    if (self->held_frames == 0) return GST_FLOW_OK;
    GstBuffer *out = gst_audio_decoder_allocate_output_buffer(base, self->held_bytes);
    if (out == NULL) return GST_FLOW_ERROR;
    gst_buffer_fill(out, 0, self->held, self->held_bytes);
    const guint inputs = self->held_inputs;
    self->held_bytes = 0;
    self->held_frames = self->held_inputs = 0;
    if (!self->unparsed) return gst_audio_decoder_finish_frame(base, out, (gint)inputs);
    if (!finish_input) return gst_audio_decoder_finish_subframe(base, out);
    self->input_pending = FALSE;
    return gst_audio_decoder_finish_frame(base, out, 1);
}

/* One step of the decoder: a frame (decoded or concealed) joins the held
 * ones; a rejection of parsed input is reported, of a bare stream (the
 * library's resynchronisation) only logged. */
static GstFlowReturn take_step(GstKavomad2Dec *self, const kavomad2_gst_frame *f, const uint8_t *pcm, gsize size,
                               guint frames_per_buffer) {
    GstFlowReturn ret = GST_FLOW_OK;
    if (f->outcome == KAVOMAD2_GST_REJECTED || f->outcome == KAVOMAD2_GST_TRUNCATED) {
        if (self->unparsed) {
            ++self->rejected;
            GST_DEBUG_OBJECT(self, "step skipped: %s", kavomad2_gst_status_text(f));
            return GST_FLOW_OK;
        }
        ret = push_held(self, FALSE);
        return ret != GST_FLOW_OK ? ret : reject_frame(self, f, size);
    }
    if (f->outcome == KAVOMAD2_GST_CRC_MISMATCH || f->outcome == KAVOMAD2_GST_FAILED) {
        /* a frame whose header the parser found and the decoder accepts, but
         * which cannot be decoded: concealed by the decoder for its whole
         * duration, so the timeline stays the stream's */
        const gboolean crc = f->outcome == KAVOMAD2_GST_CRC_MISMATCH;
        kavomad2x_stream_stats s;
        kavomad2_gst_stats(&self->decoder, &s);
        const guint64 count = crc ? s.crc_concealed : s.bad_alloc + s.bad_scalefactor;
        const char *why = crc ? "CRC mismatch" : kavomad2_gst_status_text(f);
        if (count <= CRC_WARNINGS) {
            GST_ELEMENT_WARNING(self, STREAM, DECODE,
                                ("%s: frame concealed with %s", why, f->repeated ? "the previous frame" : "silence"),
                                ("%" G_GUINT64_FORMAT " such frames so far%s", count,
                                 count == CRC_WARNINGS ? "; further ones are only counted" : ""));
        } else {
            GST_INFO_OBJECT(self, "%s: frame %" G_GUINT64_FORMAT " concealed", why, count);
        }
    } else if (f->tolerated != 0) {
        /* what encoders write beyond the standard: decoded, noted once per kind */
        ++self->tolerated;
        if ((f->tolerated & ~self->tolerated_seen) != 0) {
            GST_INFO_OBJECT(self, "decoding through tolerated faults 0x%x (%s)", (unsigned)f->tolerated,
                            kavomad2_gst_tolerated_text(f->tolerated & ~self->tolerated_seen));
            self->tolerated_seen |= f->tolerated;
        }
    }

    if (f->bitrate > 0) self->bitrate = f->bitrate;
    if (f->rate != self->rate || f->pcm_channels != self->channels) {
        ret = push_held(self, FALSE); /* (a buffer holds one format) */
        if (ret != GST_FLOW_OK) return ret;
    }
    if (!follow_format(self, f)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("cannot set %d Hz %d channels", f->rate, f->channels));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    /* (at most MAX_FRAME_BYTES: 1152 samples of two channels in the widest format) */
    const gsize bytes = f->pcm_bytes;
    copy_le(self->held + self->held_bytes, pcm, bytes, self->decoder.format);
    self->held_bytes += bytes;
    ++self->held_frames;
    if (!self->unparsed) ++self->held_inputs;
    return self->held_frames >= frames_per_buffer ? push_held(self, FALSE) : GST_FLOW_OK;
}

/* A bare stream: the buffer's bytes through the library's framing (all of
 * them, in the pieces it takes).  The library holds the last bytes back
 * until the end (a frame is decoded once the next header confirms it), so
 * the last input buffer is left pending for the frames the end gives, and
 * each buffer finishes the one before it. */
static GstFlowReturn decode_bare(GstKavomad2Dec *self, GstBuffer *in, gboolean silence, guint frames_per_buffer) {
    GstAudioDecoder *base = GST_AUDIO_DECODER(self);
    GstFlowReturn ret = GST_FLOW_OK;
    const uint8_t *pcm = NULL;
    kavomad2_gst_frame f;
    if (in == NULL) { /* draining: the last frames, then a new stream may follow */
        kavomad2_gst_finish(&self->decoder);
        while (ret == GST_FLOW_OK && kavomad2_gst_next(&self->decoder, silence, &pcm, &f)) {
            ret = take_step(self, &f, pcm, 0, frames_per_buffer);
        }
        if (ret != GST_FLOW_OK || !self->input_pending) return ret;
        if (self->held_frames != 0) return push_held(self, TRUE);
        self->input_pending = FALSE;
        return gst_audio_decoder_finish_frame(base, NULL, 1);
    }
    GstMapInfo map;
    if (!gst_buffer_map(in, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, (NULL), ("cannot map the input buffer"));
        return GST_FLOW_ERROR;
    }
    gsize at = 0;
    while (ret == GST_FLOW_OK) {
        const gsize taken = kavomad2_gst_feed(&self->decoder, map.data + at, map.size - at);
        at += taken;
        gboolean stepped = FALSE;
        while (ret == GST_FLOW_OK && kavomad2_gst_next(&self->decoder, silence, &pcm, &f)) {
            ret = take_step(self, &f, pcm, 0, frames_per_buffer);
            stepped = TRUE;
        }
        if (at == map.size || (taken == 0 && !stepped)) break;
    }
    gst_buffer_unmap(in, &map);
    if (ret != GST_FLOW_OK) return ret;
    const gboolean before = self->input_pending;
    self->input_pending = TRUE;
    return before ? gst_audio_decoder_finish_frame(base, NULL, 1) : GST_FLOW_OK;
}

/* Says once that the stream's CRC words were found stale (the decoder then
 * decodes the protected frames unchecked). */
static void note_stale(GstKavomad2Dec *self) {
    kavomad2x_stream_stats s;
    kavomad2_gst_stats(&self->decoder, &s);
    if (s.crc_stale != 0 && !self->stale_said) {
        self->stale_said = TRUE;
        GST_ELEMENT_WARNING(self, STREAM, DECODE,
                            ("The CRC words fail from the first frame on, in sound frames: taken as stale and not "
                             "checked"),
                            ("crc=check conceals these frames"));
    }
}

/* Parsed input: the frames the decoder held while it judged the stream's CRC
 * words, once it has (in order: each finishes the oldest pending input). */
static GstFlowReturn output_held(GstKavomad2Dec *self, gboolean silence, guint frames_per_buffer) {
    GstFlowReturn ret = GST_FLOW_OK;
    const uint8_t *pcm = NULL;
    kavomad2_gst_frame f;
    while (ret == GST_FLOW_OK && kavomad2_gst_next(&self->decoder, silence, &pcm, &f)) {
        ret = take_step(self, &f, pcm, 0, frames_per_buffer);
    }
    note_stale(self);
    return ret;
}

static GstFlowReturn gst_kavomad2dec_handle_frame(GstAudioDecoder *base, GstBuffer *in) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    GST_OBJECT_LOCK(self);
    const GstKavomad2DecConcealment how = self->concealment;
    const guint frames_per_buffer = self->frames_per_buffer;
    GST_OBJECT_UNLOCK(self);
    const gboolean silence = how == GST_KAVOMAD2DEC_CONCEAL_SILENCE;
    if (self->decoder.stream == NULL) {
        if (in == NULL) return GST_FLOW_OK; /* draining before any input: nothing held */
        if (!open_decoder(self)) return GST_FLOW_NOT_NEGOTIATED;
    }
    if (self->unparsed) {
        const GstFlowReturn ret = decode_bare(self, in, silence, frames_per_buffer);
        note_stale(self);
        return ret;
    }
    if (in == NULL) {
        /* draining: the frames held for the CRC decision are decided on,
         * then the frames held for the buffer go out */
        kavomad2_gst_finish(&self->decoder);
        const GstFlowReturn ret = output_held(self, silence, frames_per_buffer);
        return ret != GST_FLOW_OK ? ret : push_held(self, FALSE);
    }

    GstMapInfo map;
    if (!gst_buffer_map(in, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, (NULL), ("cannot map the input buffer"));
        return GST_FLOW_ERROR;
    }
    const uint8_t *pcm = NULL;
    kavomad2_gst_frame f;
    kavomad2_gst_decode(&self->decoder, map.data, map.size, silence, &pcm, &f);
    const gsize size = map.size;
    gst_buffer_unmap(in, &map);
    if (f.outcome == KAVOMAD2_GST_HELD) return output_held(self, silence, frames_per_buffer);
    return take_step(self, &f, pcm, size, frames_per_buffer);
}

/* A bare stream from a source that reads bytes (filesrc) comes with a
 * segment in bytes, which the base class does not take: the decoder gives
 * times from its samples, so the segment becomes one in time from 0 (where
 * the bytes start at 0) or from where the bytes it starts at lie at the
 * bitrate of the last frame (a seek upstream in bytes; a rough place). */
static gboolean gst_kavomad2dec_sink_event(GstAudioDecoder *base, GstEvent *event) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(base);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment *in;
        gst_event_parse_segment(event, &in);
        if (in->format == GST_FORMAT_BYTES) {
            GstSegment time;
            gst_segment_init(&time, GST_FORMAT_TIME);
            time.rate = in->rate;
            time.applied_rate = in->applied_rate;
            if (in->start != 0 && self->bitrate > 0) {
                time.start = gst_util_uint64_scale(in->start, 8 * GST_SECOND, (guint64)self->bitrate);
                time.time = time.start;
            }
            GST_DEBUG_OBJECT(self, "bytes segment from %" G_GUINT64_FORMAT " taken as a time segment",
                             (guint64)in->start);
            GstEvent *replaced = gst_event_new_segment(&time);
            gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
            gst_event_unref(event);
            event = replaced;
        }
    }
    return GST_AUDIO_DECODER_CLASS(gst_kavomad2dec_parent_class)->sink_event(base, event);
}

static void gst_kavomad2dec_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CRC: self->crc = (GstKavomad2DecCrc)g_value_get_enum(value); break;
        case PROP_CONCEALMENT: self->concealment = (GstKavomad2DecConcealment)g_value_get_enum(value); break;
        case PROP_PRECISE: self->precise = g_value_get_boolean(value); break;
        case PROP_FRAMES_PER_BUFFER: self->frames_per_buffer = g_value_get_uint(value); break;
        case PROP_MONO: self->mono = (GstKavomad2DecMono)g_value_get_enum(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_kavomad2dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKavomad2Dec *self = GST_KAVOMAD2DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CRC: g_value_set_enum(value, (gint)self->crc); break;
        case PROP_CONCEALMENT: g_value_set_enum(value, (gint)self->concealment); break;
        case PROP_PRECISE: g_value_set_boolean(value, self->precise); break;
        case PROP_FRAMES_PER_BUFFER: g_value_set_uint(value, self->frames_per_buffer); break;
        case PROP_MONO: g_value_set_enum(value, (gint)self->mono); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_kavomad2dec_class_init(GstKavomad2DecClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstAudioDecoderClass *decoder_class = GST_AUDIO_DECODER_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(kavomad2dec_debug, "kavomad2dec", 0, "kavomad2 MPEG audio Layer I/II decoder");

    object_class->set_property = gst_kavomad2dec_set_property;
    object_class->get_property = gst_kavomad2dec_get_property;

    const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object_class, PROP_CRC,
        g_param_spec_enum("crc", "CRC", "Whether the CRC words of protected frames are checked",
                          GST_TYPE_KAVOMAD2DEC_CRC, DEFAULT_CRC, flags));
    g_object_class_install_property(
        object_class, PROP_CONCEALMENT,
        g_param_spec_enum("concealment", "Concealment",
                          "What a frame whose CRC word does not match, or that fails to decode, gives",
                          GST_TYPE_KAVOMAD2DEC_CONCEALMENT, DEFAULT_CONCEALMENT,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_PRECISE,
        g_param_spec_boolean("precise", "Precise",
                             "Decode with the precise arithmetic (single precision in one fixed order, "
                             "bit-defined; the default) instead of the contract's 16-bit fixed point "
                             "(which gives S16LE only)",
                             DEFAULT_PRECISE, flags));
    g_object_class_install_property(
        object_class, PROP_FRAMES_PER_BUFFER,
        g_param_spec_uint("frames-per-buffer", "Frames per buffer",
                          "Decoded frames put into one output buffer (fewer before a format change, a rejected "
                          "frame and at the end): more of them mean fewer, larger buffers downstream",
                          1, MAX_FRAMES_PER_BUFFER, DEFAULT_FRAMES_PER_BUFFER,
                          (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_MONO,
        g_param_spec_enum("mono", "Mono",
                          "One channel of a two-channel stream: the left or the right (one programme each of a "
                          "dual-channel stream) or their mean; both by default (needs precise=true)",
                          GST_TYPE_KAVOMAD2DEC_MONO, DEFAULT_MONO, flags));

    gst_element_class_add_pad_template(
        element_class, make_template("sink", GST_PAD_SINK,
                                     "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 2 ], "
                                     "rate = (int) { %s }, channels = (int) [ 1, 2 ], parsed = (boolean) true; "
                                     "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 2 ], "
                                     "parsed = (boolean) false"));
    gst_element_class_add_pad_template(
        element_class, make_template("src", GST_PAD_SRC,
                                     "audio/x-raw, format = (string) { F32LE, S32LE, S24LE, S16LE }, "
                                     "layout = (string) interleaved, rate = (int) { %s }, channels = (int) [ 1, 2 ]"));
    gst_element_class_set_static_metadata(element_class, "kavomad2 MPEG audio Layer I/II decoder",
                                          "Codec/Decoder/Audio",
                                          "Decodes MPEG audio Layer I and II to float, 32, 24 or 16-bit PCM "
                                          "with the exact kavomad2 decoder",
                                          "kavomad2 developers");

    decoder_class->start = GST_DEBUG_FUNCPTR(gst_kavomad2dec_start);
    decoder_class->stop = GST_DEBUG_FUNCPTR(gst_kavomad2dec_stop);
    decoder_class->set_format = GST_DEBUG_FUNCPTR(gst_kavomad2dec_set_format);
    decoder_class->handle_frame = GST_DEBUG_FUNCPTR(gst_kavomad2dec_handle_frame);
    decoder_class->flush = GST_DEBUG_FUNCPTR(gst_kavomad2dec_flush);
    decoder_class->sink_event = GST_DEBUG_FUNCPTR(gst_kavomad2dec_sink_event);

    gst_type_mark_as_plugin_api(GST_TYPE_KAVOMAD2DEC_CRC, (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(GST_TYPE_KAVOMAD2DEC_CONCEALMENT, (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(GST_TYPE_KAVOMAD2DEC_MONO, (GstPluginAPIFlags)0);
}

static void gst_kavomad2dec_init(GstKavomad2Dec *self) {
    GstAudioDecoder *base = GST_AUDIO_DECODER(self);
    self->crc = DEFAULT_CRC;
    self->concealment = DEFAULT_CONCEALMENT;
    self->precise = DEFAULT_PRECISE;
    self->frames_per_buffer = DEFAULT_FRAMES_PER_BUFFER;
    self->mono = DEFAULT_MONO;
    gst_audio_decoder_set_drainable(base, TRUE);
    gst_audio_decoder_set_use_default_pad_acceptcaps(base, TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(base));
}
