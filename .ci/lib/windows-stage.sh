#!/usr/bin/env bash
# The Windows CI stages (.ci/stages/50-windows.sh: 32-bit, 55-windows64.sh:
# 64-bit), one script for both.
# Usage: windows-stage.sh i686|x86_64
#  1. installs the MinGW-w64 cross compiler, Wine and the GoogleTest sources;
#  2. cross-builds the DLLs, their import libraries, the command-line tool, the
#     examples and the tests (cmake/toolchain-ARCH-mingw.cmake) and runs every
#     test under Wine (the unit tests, the DLLs' exports/imports/instruction-set
#     checks, the program linked through the import library, the examples and
#     the host program that loads the DLL and decodes every ISO stream);
#  3. decodes every ISO stream with the same host program on Linux x86-64 and
#     on Windows (Wine) at every kernel level (a level the processor lacks
#     falls back to the best one it has, which is said), and requires the PCM
#     files to be identical byte for byte;
#  4. decodes every ISO stream with kavomad2.exe at every kernel level, in the
#     precise and the contract arithmetic (raw PCM) and to WAV files, and
#     requires each file to equal the Linux tool's (.ci/lib/tool-pcm.sh).
# Environment: KAVOMAD2_LINUX_BUILD names a Linux build folder of this commit
# with the host program and the tool (default build-ci, which .ci/run builds
# first); one is made when it is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=$1
start=$(date +%s)
vectors=$(cd .. && pwd)/shared/vectors
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
case "$arch" in
  i686)
    name=windows build=build-win32 winearch=win32 levels=(scalar mmx sse2 avx2 avx512)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
      $sudo apt-get update -q
    fi
    scripts/install-deps.sh g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 googletest
    ;;
  x86_64)
    # (the posix-threads compiler: see cmake/toolchain-x86_64-mingw.cmake)
    name=windows64 build=build-win64 winearch=win64 levels=(scalar sse2 avx2 avx512)
    scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest
    ;;
  *) echo "usage: $0 i686|x86_64" >&2; exit 2 ;;
esac
say() { echo "$name stage: $* after $(( $(date +%s) - start )) s"; }
say "packages ready"

# A private Wine prefix, created (in the background, while the build runs)
# before anything runs under Wine.
export WINEPREFIX="$PWD/$build/wine-prefix" WINEARCH=$winearch WINEDEBUG=-all
mkdir -p "$build"
wine_ready=0
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  { wineboot -i >/dev/null 2>&1 || true; wineserver -w; } &
  wine_ready=$!
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch-mingw.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON -DKAVOMAD2_VECTORS_DIR="$vectors"
cmake --build "$build" -j "$(nproc)"
say "cross build done"
[ "$wine_ready" -eq 0 ] || wait "$wine_ready"
say "wine prefix ready"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
say "tests under wine done"

if [ ! -d "$vectors/iso" ]; then
  echo "$name stage: conformance vectors not found at $vectors: PCM comparison SKIPPED"
  exit 0
fi

# The same host program and the tool on Linux, for the byte-for-byte comparisons.
linux=${KAVOMAD2_LINUX_BUILD:-build-ci}
if [ ! -x "$linux/tests/host/kavomad2_pcm_host" ] || [ ! -x "$linux/tools/kavomad2" ]; then
  linux=build-windows-linux-host
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_WERROR=ON \
    -DKAVOMAD2_VECTORS_DIR="$vectors"
  cmake --build "$linux" -j "$(nproc)" --target kavomad2_pcm_host kavomad2_cli
fi
streams=("$vectors"/iso/*.bit)
out="$build/pcm-compare"
rm -rf "$out" && mkdir -p "$out/linux"
"$linux/tests/host/kavomad2_pcm_host" --expect "$vectors/iso/expected-pcm.txt" "$out/linux" "${streams[@]}" \
  >"$out/linux.txt"
status=0
for flag in sse2 avx2 bmi2 avx512f; do
  grep -qw "$flag" /proc/cpuinfo || echo "$name stage: this processor lacks $flag: its level runs as the best one available"
done
for level in "${levels[@]}"; do
  mkdir -p "$out/$level"
  KAVOMAD2_SIMD=$level wine "$build/bin/kavomad2_pcm_host.exe" --expect "$vectors/iso/expected-pcm.txt" \
    "$out/$level" "${streams[@]}" | tr -d '\r' >"$out/$level.txt" || { cat "$out/$level.txt"; status=1; }
  for f in "$out"/linux/*.pcm; do
    cmp "$f" "$out/$level/$(basename "$f")" || { echo "Windows ($level) PCM differs: $(basename "$f")"; status=1; }
  done
  diff "$out/linux.txt" "$out/$level.txt" || status=1
done
[ "$status" -eq 0 ] && echo "$name stage: $(ls "$out"/linux/*.pcm | wc -l) streams, the DLL's PCM (${levels[*]} kernels) equals Linux PCM"

# The command-line tool: kavomad2.exe writes the Linux tool's files.
# shellcheck source=../lib/tool-pcm.sh
source .ci/lib/tool-pcm.sh
tool_pcm_reference "$linux/tools/kavomad2" "$out/tool" "${streams[@]}"
tool_pcm_compare "kavomad2.exe ($arch)" "${levels[*]}" "$out/tool" wine "$build/bin/kavomad2.exe" -- "${streams[@]}" ||
  status=1
[ "$status" -eq 0 ] || exit "$status"
say "done"
