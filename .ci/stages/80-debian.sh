#!/usr/bin/env bash
# CI stage: the ABI against the baseline under abi/ (scripts/check-abi.sh),
# then the Debian packages built from a clean copy of the tree with
# dpkg-buildpackage (the build dependencies from debian/control through
# apt-get build-dep), lintian on them (an error fails), and the packages
# installed into this machine and tried as a user would: the tool decodes the
# sample, GStreamer finds the element in its own folder (no GST_PLUGIN_PATH)
# with its licence, Debian's python3 imports the module, and a C program and
# a CMake project build against the -dev package and decode.  The packages are
# removed again at the end, also when a step fails, and at the start when an
# earlier run left them.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
start=$(date +%s)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
packages=(libkavomad2-0 libkavomad2x0 libkavomad2-dev kavomad2 gstreamer1.0-kavomad2 python3-kavomad2)
purge() {
  local installed=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" && installed+=("$p")
  done
  [ ${#installed[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -q "${installed[@]}" >/dev/null
}
work=$(mktemp -d)
trap 'purge; rm -rf "$work"' EXIT
purge

scripts/install-deps.sh dpkg-dev debhelper dh-python fakeroot lintian abigail-tools
scripts/check-abi.sh build-abi

# The package's version is the project's.
version=$(sed -n 's/^project(kavomad2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
[ "${changelog%%-*}" = "$version" ] || { echo "debian/changelog is at $changelog, the project at $version"; exit 1; }

# A clean copy: the files git knows (tracked, or new and not ignored), no build folders.
src=$work/kavomad2
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | xargs -0 cp --parents -t "$src"
DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -q "$src" >/dev/null
# (the conformance vectors, when this tree has them beside it, for the tests that need them)
vectors=$(readlink -f "$root/../shared/vectors" || true)
if [ -n "$vectors" ] && [ -d "$vectors/iso" ]; then
  export KAVOMAD2_VECTORS_DIR=$vectors
else
  unset KAVOMAD2_VECTORS_DIR
fi
begin=$(date +%s)
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) || {
  tail -n 200 "$work/build.log"; echo "dpkg-buildpackage failed"; exit 1; }
grep -E 'tests passed|tests failed' "$work/build.log" || true
echo "packages built in $(( $(date +%s) - begin )) s"
changes=$(ls "$work"/kavomad2_*.changes)
for deb in "$work"/*.deb; do echo "== $(basename "$deb")"; dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}/   /'; done
# (lintian as the packages' users' tools run it: errors fail, the rest is shown)
lintian --fail-on error --display-info "$changes" || { echo "lintian reports errors"; exit 1; }

# (not the -dbgsym packages: nothing here needs them)
mapfile -t debs < <(ls "$work"/*.deb | grep -v -- '-dbgsym_')
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${debs[@]}" >/dev/null
test=$work/test
mkdir -p "$test"
cd "$test"  # (nothing of the source tree on any path below)

# The tool decodes the sample.
/usr/bin/kavomad2 decode --raw "$root/samples/sample.mp2" -o tool.pcm
[ -s tool.pcm ]
man -w kavomad2 >/dev/null

# A C program against the -dev package through pkg-config, linked to the
# installed shared library (its versioned names), decodes the same PCM.
cc "$root/examples/decode_file_x.c" $(pkg-config --cflags --libs kavomad2x) -o decode_x
elf=$(readelf -d -V decode_x)
grep -q 'NEEDED.*libkavomad2x\.so\.0' <<<"$elf" && grep -q 'KAVOMAD2X_0\.1' <<<"$elf" ||
  { echo "$elf"; echo "decode_x does not name libkavomad2x.so.0 and its version node"; exit 1; }
./decode_x "$root/samples/sample.mp2" --precise >c.pcm 2>/dev/null
cmp tool.pcm c.pcm
cc "$root/examples/decode_file.c" $(pkg-config --cflags --libs kavomad2) -o decode
./decode "$root/samples/sample.mp2" >contract.pcm
[ -s contract.pcm ]
# ... and a CMake project through find_package(kavomad2).
cmake -S "$root/examples" -B cmake-build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build cmake-build -j "$(nproc)" >/dev/null
cmake-build/example_decode_file "$root/samples/sample.mp2" | cmp - contract.pcm

# GStreamer finds the element in its own folder, BSD-licensed, and it decodes.
plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
inspect=$(env -u GST_PLUGIN_PATH -u GST_PLUGIN_SYSTEM_PATH GST_REGISTRY="$test/registry.bin" gst-inspect-1.0 kavomad2dec)
# (the same file, /lib or /usr/lib on a merged-/usr system)
found=$(awk '$1 == "Filename" {print $2; exit}' <<<"$inspect")
[ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$plugins/libgstkavomad2.so")" ] ||
  { echo "$inspect"; echo "not from $plugins"; exit 1; }
grep -qE 'License *BSD' <<<"$inspect" || { echo "$inspect"; echo "no BSD licence"; exit 1; }
env -u GST_PLUGIN_PATH GST_REGISTRY="$test/registry.bin" gst-launch-1.0 -q filesrc location="$root/samples/sample.mp2" ! \
  mpegaudioparse ! kavomad2dec ! audio/x-raw,format=S16LE ! filesink location=gst.pcm
cmp tool.pcm gst.pcm

# Debian's python3 imports the installed module, which decodes the same PCM.
/usr/bin/python3 - "$root/samples/sample.mp2" <<'PY'
import sys
import kavomad2
assert kavomad2.__file__.startswith("/usr/lib/python3/dist-packages/"), kavomad2.__file__
pcm, rate = kavomad2.decode(sys.argv[1])
assert rate == 44100 and pcm.tobytes() == open("tool.pcm", "rb").read()
print(f"python3: {kavomad2.__file__}: {len(pcm)} samples")
PY

cd "$root"
purge
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" || { echo "$p still installed"; exit 1; }
done
echo "debian stage: $(( $(date +%s) - start )) s"
