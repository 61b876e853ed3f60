/* The kavomad2 GStreamer plugin: one element, kavomad2dec. */
#include <gst/gst.h>

#include "kavomad2dec.h"

#ifndef KAVOMAD2_VERSION
#define KAVOMAD2_VERSION "0.0.0"
#endif

/* A FALSE from the registration makes the plugin fail to load. */
static gboolean plugin_init(GstPlugin *plugin) { return GST_ELEMENT_REGISTER(kavomad2dec, plugin); }

/* GStreamer derives the descriptor symbol from the library's file name, so the bare kavomad2 must
   match it. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kavomad2, "Exact MPEG audio Layer I/II decoder", plugin_init,
                  KAVOMAD2_VERSION, "BSD", "kavomad2", "kavomad2 project")
