#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the C example against
# it three times: through find_package(kavomad2), through pkg-config (shared
# library), and through `pkg-config --static` alone against the static archive
# (with the C compiler, so nothing of the C++ runtime comes in by itself), and
# the same for the extended library's stream face; each must decode the
# sample.  With GST_PLUGIN_DIR (relative to the prefix), the installed
# GStreamer plugin must be there and decode the sample as well.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [GST_PLUGIN_DIR]
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kavomad2"
"$prefix/bin/kavomad2" decode --help >/dev/null
for h in kavomad2.h kavomad2.hpp kavomad2_version.h; do
  test -f "$prefix/include/$h" || { echo "not installed: include/$h"; exit 1; }
done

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
LD_LIBRARY_PATH="$libdir" "$tmp/decode_x_pc" "$src/samples/sample.mp2" >"$tmp/x.pcm" 2>/dev/null
cmp "$tmp/a.pcm" "$tmp/x.pcm"
test -f "$prefix/include/kavomad2x.h"

# pkg-config --static: a copy of the prefix without the shared library, so
# that -lkavomad2 can only mean the archive (the .pc file finds its prefix
# through its own location).
cp -a "$prefix" "$tmp/static"
find "$tmp/static" \( -name 'libkavomad2.so*' -o -name 'libkavomad2*.dylib' \) -delete
pc=$(dirname "$(find "$tmp/static" -name kavomad2.pc | head -n 1)")
test -f "$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir kavomad2)/libkavomad2.a"
flags=$(PKG_CONFIG_PATH="$pc" pkg-config --static --cflags --libs kavomad2)
cc "$src/examples/decode_file.c" $flags -o "$tmp/decode_static"
if readelf -d "$tmp/decode_static" | grep -q 'NEEDED.*libkavomad2'; then
  echo "decode_static loads libkavomad2 at run time: not the static archive"
  exit 1
fi
env -u LD_LIBRARY_PATH "$tmp/decode_static" "$src/samples/sample.mp2" >"$tmp/d.pcm"
cmp "$tmp/a.pcm" "$tmp/d.pcm"
# the extended library's archive, the stream face included, from C through
# pkg-config --static alone (no C++ runtime named by hand)
find "$tmp/static" \( -name 'libkavomad2x.so*' -o -name 'libkavomad2x*.dylib' \) -delete
test -f "$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir kavomad2x)/libkavomad2x.a"
xflags=$(PKG_CONFIG_PATH="$pc" pkg-config --static --cflags --libs kavomad2x)
cc "$src/examples/stream_decode_c.c" $xflags -o "$tmp/stream_static"
if readelf -d "$tmp/stream_static" | grep -q 'NEEDED.*libkavomad2x'; then
  echo "stream_static loads libkavomad2x at run time: not the static archive"
  exit 1
fi
env -u LD_LIBRARY_PATH "$tmp/stream_static" "$src/samples/sample.mp2" >"$tmp/s.pcm" 2>/dev/null
cmp "$tmp/a.pcm" "$tmp/s.pcm"
# the GStreamer plugin, loaded from the prefix alone
if [ -n "${3:-}" ]; then
  plugins=$prefix/$3
  [ -f "$plugins/libgstkavomad2.so" ] || { echo "no $plugins/libgstkavomad2.so"; exit 1; }
  export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$tmp/registry.bin GST_REGISTRY_FORK=no
  gst-inspect-1.0 kavomad2dec | grep -q "$plugins/libgstkavomad2.so"
  gst-launch-1.0 -q filesrc location="$src/samples/sample.mp2" ! mpegaudioparse ! kavomad2dec precise=false ! \
    filesink location="$tmp/gst.pcm"
  cmp "$tmp/a.pcm" "$tmp/gst.pcm"
fi
echo "install test passed: $(wc -c <"$tmp/a.pcm") bytes of PCM (CMake package, pkg-config shared and static, the extended library, the GStreamer plugin)"
