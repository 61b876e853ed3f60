/*
 * Runs a pipeline to its end and reports what happened, for the plugin's
 * tests:
 *
 *   gst_probe [--seek SECONDS] [--expect FACTORY] PIPELINE OUT.pcm
 *
 * PIPELINE is a gst-launch description with an appsink named "out"; every
 * buffer it receives is appended to OUT.pcm.  Printed on standard output, one
 * item a line: "warnings N" (warning messages on the bus), "caps C" for every
 * new caps the appsink sees, "gaps N" (buffers whose timestamp is not the
 * previous one's plus its duration, or whose duration is not its samples at
 * the caps' rate, to the nanosecond's rounding), "elements F1 F2 ..." (the factories of every
 * element in the pipeline, decodebin's included), and with --seek
 * "seek-offset B": the stream offset (bytes) of the first frame that reached
 * the element named "dec" after the seek; "buffers N", "max-samples M"
 * (samples per channel of the largest buffer) and "first-pts T" (ns).
 *
 * --seek prerolls the pipeline, seeks (flushing) to SECONDS and records only
 * what comes after.  --expect fails unless an element of FACTORY took part.
 * Exit status: 0 at end of stream, 1 on an error message or a failed
 * expectation, 2 on a usage error.
 */
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct probe {
    FILE *out;
    GMutex lock;
    GstCaps *last_caps;
    GString *caps_lines;
    GString *factories;
    gboolean seeking;     /* a seek is under way: frames are not recorded */
    gboolean want_offset; /* the next frame into "dec" gives seek-offset */
    guint64 seek_offset;
    gboolean have_offset;
    gboolean write_failed;
    GstClockTime next_pts; /* expected timestamp of the next buffer */
    guint gaps;
    guint buffers;
    guint64 max_samples;    /* the largest buffer, samples per channel */
    GstClockTime first_pts; /* of the first buffer */
} probe;

/* Whether two times agree to within the rounding of nanoseconds. */
static gboolean near(GstClockTime a, GstClockTime b) { return (a > b ? a - b : b - a) <= 1; }

static GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
    probe *p = data;
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample == NULL) return GST_FLOW_EOS;
    g_mutex_lock(&p->lock);
    if (!p->seeking) {
        GstCaps *caps = gst_sample_get_caps(sample);
        if (caps != NULL && (p->last_caps == NULL || !gst_caps_is_equal(caps, p->last_caps))) {
            gst_caps_replace(&p->last_caps, caps);
            gchar *s = gst_caps_to_string(caps);
            g_string_append_printf(p->caps_lines, "caps %s\n", s);
            g_free(s);
        }
        GstBuffer *buf = gst_sample_get_buffer(sample);
        GstAudioInfo info;
        if (buf != NULL && caps != NULL && gst_audio_info_from_caps(&info, caps) && info.bpf > 0) {
            const GstClockTime pts = GST_BUFFER_PTS(buf), duration = GST_BUFFER_DURATION(buf);
            const guint64 frames = gst_buffer_get_size(buf) / (guint64)info.bpf;
            if (p->buffers++ == 0) p->first_pts = pts;
            if (frames > p->max_samples) p->max_samples = frames;
            const GstClockTime want = gst_util_uint64_scale_int(frames, GST_SECOND, info.rate);
            if (!GST_CLOCK_TIME_IS_VALID(pts) || !GST_CLOCK_TIME_IS_VALID(duration) || !near(duration, want) ||
                (GST_CLOCK_TIME_IS_VALID(p->next_pts) && !near(pts, p->next_pts))) {
                ++p->gaps;
            }
            p->next_pts = GST_CLOCK_TIME_IS_VALID(pts) ? pts + duration : GST_CLOCK_TIME_NONE;
        }
        GstMapInfo map;
        if (buf != NULL && gst_buffer_map(buf, &map, GST_MAP_READ)) {
            if (fwrite(map.data, 1, map.size, p->out) != map.size) p->write_failed = TRUE;
            gst_buffer_unmap(buf, &map);
        }
    }
    g_mutex_unlock(&p->lock);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

static GstPadProbeReturn on_dec_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    probe *p = data;
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    g_mutex_lock(&p->lock);
    if (p->want_offset && !p->seeking && buf != NULL) {
        p->seek_offset = GST_BUFFER_OFFSET(buf);
        p->have_offset = TRUE;
        p->want_offset = FALSE;
    }
    g_mutex_unlock(&p->lock);
    return GST_PAD_PROBE_OK;
}

static void on_element_added(GstBin *bin, GstBin *sub, GstElement *element, gpointer data) {
    (void)bin;
    (void)sub;
    probe *p = data;
    GstElementFactory *f = gst_element_get_factory(element);
    if (f == NULL) return;
    g_mutex_lock(&p->lock);
    g_string_append_printf(p->factories, " %s", gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)));
    g_mutex_unlock(&p->lock);
}

/* Waits for one of the message types; counts warnings on the way.  Returns the
 * message (to unref) or NULL on an error. */
static GstMessage *wait_for(GstBus *bus, GstMessageType types, guint *warnings) {
    for (;;) {
        GstMessage *m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                   (GstMessageType)(types | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        if (m == NULL) {
            fprintf(stderr, "gst_probe: timed out\n");
            return NULL;
        }
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
            GError *e = NULL;
            gchar *dbg = NULL;
            gst_message_parse_warning(m, &e, &dbg);
            fprintf(stderr, "warning from %s: %s (%s)\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), e->message,
                    dbg ? dbg : "");
            g_error_free(e);
            g_free(dbg);
            ++*warnings;
            gst_message_unref(m);
            continue;
        }
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError *e = NULL;
            gchar *dbg = NULL;
            gst_message_parse_error(m, &e, &dbg);
            fprintf(stderr, "error from %s: %s (%s)\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), e->message,
                    dbg ? dbg : "");
            g_error_free(e);
            g_free(dbg);
            gst_message_unref(m);
            return NULL;
        }
        return m;
    }
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    double seek_seconds = -1.0;
    const char *expect = NULL;
    int i = 1;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--seek") == 0) {
            seek_seconds = atof(argv[i + 1]);
        } else if (strcmp(argv[i], "--expect") == 0) {
            expect = argv[i + 1];
        } else {
            break;
        }
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: gst_probe [--seek SECONDS] [--expect FACTORY] PIPELINE OUT.pcm\n");
        return 2;
    }
    probe p;
    memset(&p, 0, sizeof p);
    p.next_pts = GST_CLOCK_TIME_NONE;
    p.first_pts = GST_CLOCK_TIME_NONE;
    g_mutex_init(&p.lock);
    p.caps_lines = g_string_new(NULL);
    p.factories = g_string_new(NULL);
    p.out = fopen(argv[i + 1], "wb");
    if (p.out == NULL) {
        perror(argv[i + 1]);
        return 1;
    }

    GError *err = NULL;
    GstElement *pipeline = gst_parse_launch(argv[i], &err);
    if (pipeline == NULL || err != NULL) {
        fprintf(stderr, "gst_probe: %s\n", err ? err->message : "cannot build the pipeline");
        return 1;
    }
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(on_element_added), &p);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    if (sink == NULL || !GST_IS_APP_SINK(sink)) {
        fprintf(stderr, "gst_probe: the pipeline needs an appsink named out\n");
        return 2;
    }
    GstAppSinkCallbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &p, NULL);
    g_object_set(sink, "sync", FALSE, NULL);
    /* the elements present from the start */
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        on_element_added(NULL, NULL, GST_ELEMENT(g_value_get_object(&item)), &p);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    GstBus *bus = gst_element_get_bus(pipeline);
    guint warnings = 0;
    int status = 0;
    if (seek_seconds >= 0) {
        GstElement *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
        if (dec == NULL) {
            fprintf(stderr, "gst_probe: --seek needs an element named dec\n");
            return 2;
        }
        GstPad *pad = gst_element_get_static_pad(dec, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_dec_buffer, &p, NULL);
        gst_object_unref(pad);
        gst_object_unref(dec);
        p.seeking = TRUE;
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        GstMessage *m = wait_for(bus, GST_MESSAGE_ASYNC_DONE, &warnings);
        if (m == NULL) return 1;
        gst_message_unref(m);
        g_mutex_lock(&p.lock);
        p.seeking = FALSE;
        p.want_offset = TRUE;
        g_mutex_unlock(&p.lock);
        /* (the probe sees the first frame after the flush, the appsink nothing before it) */
        if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                     (gint64)(seek_seconds * GST_SECOND))) {
            fprintf(stderr, "gst_probe: seek failed\n");
            return 1;
        }
        m = wait_for(bus, GST_MESSAGE_ASYNC_DONE, &warnings);
        if (m == NULL) return 1;
        gst_message_unref(m);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *m = wait_for(bus, GST_MESSAGE_EOS, &warnings);
    if (m == NULL) {
        status = 1;
    } else {
        gst_message_unref(m);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);

    printf("warnings %u\n", warnings);
    printf("gaps %u\n", p.gaps);
    printf("buffers %u\n", p.buffers);
    printf("max-samples %" G_GUINT64_FORMAT "\n", p.max_samples);
    if (GST_CLOCK_TIME_IS_VALID(p.first_pts)) printf("first-pts %" G_GUINT64_FORMAT "\n", (guint64)p.first_pts);
    fputs(p.caps_lines->str, stdout);
    printf("elements%s\n", p.factories->str);
    if (seek_seconds >= 0) {
        if (p.have_offset) {
            printf("seek-offset %" G_GUINT64_FORMAT "\n", p.seek_offset);
        } else {
            fprintf(stderr, "gst_probe: no frame after the seek\n");
            status = 1;
        }
    }
    if (expect != NULL) {
        gchar *needle = g_strdup_printf(" %s", expect);
        gchar *hay = g_strdup_printf("%s ", p.factories->str);
        gchar *needle_end = g_strdup_printf("%s ", needle);
        if (strstr(hay, needle_end) == NULL) {
            fprintf(stderr, "gst_probe: no %s in the pipeline (%s)\n", expect, p.factories->str);
            status = 1;
        }
        g_free(needle);
        g_free(needle_end);
        g_free(hay);
    }
    if (fclose(p.out) != 0 || p.write_failed) {
        fprintf(stderr, "gst_probe: cannot write %s\n", argv[i + 1]);
        status = 1;
    }
    gst_caps_replace(&p.last_caps, NULL);
    g_string_free(p.caps_lines, TRUE);
    g_string_free(p.factories, TRUE);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_mutex_clear(&p.lock);
    gst_deinit();
    return status;
}
