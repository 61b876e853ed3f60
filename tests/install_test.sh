#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the C example against
# it twice: through find_package(kavomad2) and through pkg-config; both must
# decode the sample.  With GST_PLUGIN_DIR (relative to the prefix), the
# installed GStreamer plugin must be there and decode the sample as well.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [GST_PLUGIN_DIR]
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kavomad2"
"$prefix/bin/kavomad2" decode --help >/dev/null

# find_package
cmake -S "$src/examples" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/cmake" >/dev/null
"$tmp/cmake/example_decode_file" "$src/samples/sample.mp2" >"$tmp/a.pcm"
"$tmp/cmake/example_stream_decode" <"$src/samples/sample.mp2" >"$tmp/b.pcm"
cmp "$tmp/a.pcm" "$tmp/b.pcm"

# pkg-config
pc=$(dirname "$(find "$prefix" -name kavomad2.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs kavomad2)
cc "$src/examples/decode_file.c" $flags -o "$tmp/decode_pc"
libdir=$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir kavomad2)
LD_LIBRARY_PATH="$libdir" "$tmp/decode_pc" "$src/samples/sample.mp2" >"$tmp/c.pcm"
cmp "$tmp/a.pcm" "$tmp/c.pcm"
# the extended library through its pkg-config file
xflags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs kavomad2x)
cc "$src/examples/decode_file_x.c" $xflags -o "$tmp/decode_x_pc"
LD_LIBRARY_PATH="$libdir" "$tmp/decode_x_pc" "$src/samples/sample.mp2" >"$tmp/d.pcm" 2>/dev/null
cmp "$tmp/a.pcm" "$tmp/d.pcm"
test -f "$prefix/include/kavomad2x.h"
# the GStreamer plugin, loaded from the prefix alone
if [ -n "${3:-}" ]; then
  plugins=$prefix/$3
  [ -f "$plugins/libgstkavomad2.so" ] || { echo "no $plugins/libgstkavomad2.so"; exit 1; }
  export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$tmp/registry.bin GST_REGISTRY_FORK=no
  gst-inspect-1.0 kavomad2dec | grep -q "$plugins/libgstkavomad2.so"
  gst-launch-1.0 -q filesrc location="$src/samples/sample.mp2" ! mpegaudioparse ! kavomad2dec ! \
    filesink location="$tmp/gst.pcm"
  cmp "$tmp/a.pcm" "$tmp/gst.pcm"
fi
echo "install test passed: $(wc -c <"$tmp/a.pcm") bytes of PCM"
