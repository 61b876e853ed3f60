#!/usr/bin/env bash
# CI stage: kavomad2.dll, the 32-bit Windows build.
#  1. installs the i686 MinGW-w64 cross compiler, Wine (32-bit) and the
#     GoogleTest sources;
#  2. cross-builds the DLL, its import library, the command-line tool and the
#     tests (cmake/toolchain-i686-mingw.cmake) and runs every test under Wine
#     (the unit tests, the DLL's exports/imports/instruction-set check, and the
#     host program that loads the DLL and decodes every ISO stream);
#  3. decodes every ISO stream with the same host program on Linux x86-64 and
#     on Windows (Wine) at every kernel level (scalar, mmx, sse2, avx2: a level
#     the processor lacks falls back to the best one it has, which is said),
#     and requires the PCM files to be identical byte for byte.
# Environment: KAVOMAD2_LINUX_BUILD names a Linux build folder of this commit
# with the host program (default build-ci, which .ci/run builds first); one is
# made when it is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
build=build-win32
vectors=$(cd .. && pwd)/shared/vectors

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -q
fi
scripts/install-deps.sh g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 googletest
echo "windows stage: packages ready after $(( $(date +%s) - start )) s"

# A private 32-bit Wine prefix, created once before anything runs in parallel.
export WINEPREFIX="$PWD/$build/wine-prefix" WINEARCH=win32 WINEDEBUG=-all
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
echo "windows stage: wine prefix ready after $(( $(date +%s) - start )) s"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON -DKAVOMAD2_VECTORS_DIR="$vectors"
cmake --build "$build" -j "$(nproc)"
echo "windows stage: cross build done after $(( $(date +%s) - start )) s"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
echo "windows stage: tests under wine done after $(( $(date +%s) - start )) s"

if [ ! -d "$vectors/iso" ]; then
  echo "windows stage: conformance vectors not found at $vectors: PCM comparison SKIPPED"
  exit 0
fi

# The same host program on Linux, for the byte-for-byte comparison.
linux=${KAVOMAD2_LINUX_BUILD:-build-ci}
if [ ! -x "$linux/tests/host/kavomad2_pcm_host" ]; then
  linux=build-win32-linux-host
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
levels=(scalar mmx sse2 avx2)
for flag in sse2 avx2 bmi2; do
  grep -qw "$flag" /proc/cpuinfo || echo "windows stage: this processor lacks $flag: its level runs as the best one available"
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
# The command-line tool: kavomad2.exe writes the same WAV file as the Linux tool.
if [ -x "$linux/tools/kavomad2" ] && [ -f "$build/bin/kavomad2.exe" ]; then
  "$linux/tools/kavomad2" decode "$vectors/iso/l2-fl16.bit" -o "$out/linux.wav" -q
  wine "$build/bin/kavomad2.exe" decode "$vectors/iso/l2-fl16.bit" -o "$out/windows.wav" -q
  cmp "$out/linux.wav" "$out/windows.wav" || { echo "kavomad2.exe writes a different WAV file"; status=1; }
  # the precise arithmetic (the tool's default) and the contract's, at every level
  for s in l1-fl8 l2-fl13 l2-fl14; do
    "$linux/tools/kavomad2" decode --raw "$vectors/iso/$s.bit" -o "$out/$s-precise-linux.pcm" -q
    "$linux/tools/kavomad2" decode --contract --raw "$vectors/iso/$s.bit" -o "$out/$s-contract-linux.pcm" -q
    for level in "${levels[@]}"; do
      for a in precise contract; do
        KAVOMAD2_SIMD=$level wine "$build/bin/kavomad2.exe" decode --$a --raw "$vectors/iso/$s.bit" \
          -o "$out/$s-$a-$level.pcm" -q
        cmp "$out/$s-$a-linux.pcm" "$out/$s-$a-$level.pcm" ||
          { echo "kavomad2.exe --$a ($level) differs on $s"; status=1; }
      done
    done
  done
fi
[ "$status" -eq 0 ] || exit "$status"
echo "windows stage: $(ls "$out"/linux/*.pcm | wc -l) streams, Windows PCM (${levels[*]} kernels) equals Linux PCM"
echo "windows stage: $(( $(date +%s) - start )) s"
