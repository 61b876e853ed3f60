#!/usr/bin/env bash
# CI stage: cross builds for 64-bit ARM (aarch64), 32-bit ARM with hard float
# (armhf) and big-endian IBM Z (s390x) with Debian's cross compilers, tested
# under qemu-user (cmake/toolchain-*-linux-gnu.cmake):
#  - the conformance test at the scalar level (every ISO stream against its
#    per-frame hashes), the precise path's test (its per-frame hashes of the
#    ISO streams, tests/fixtures/precise-pcm.txt), the floating-point state
#    test, and the tests of the tag and RIFF parsing and of the WAV writer
#    (byte order);
#  - the tool on every ISO stream, in the precise and the contract arithmetic
#    (raw PCM) and to WAV files, each file byte for byte against the Linux
#    x86-64 tool's (.ci/lib/tool-pcm.sh).
# Only the library, the tool and those test programs are built (no examples,
# benchmarks or GStreamer).  Each target's emulated tests run in the
# background while the next target builds.
# Environment: KAVOMAD2_LINUX_BUILD names a Linux build folder of this commit
# with the tool (default build-ci, which .ci/run builds first); one is made
# when it is missing.  CROSS_TARGETS chooses targets (default: all three).
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
vectors=$(cd .. && pwd)/shared/vectors
say() { echo "cross stage: $* after $(( $(date +%s) - start )) s"; }

# triple, qemu name, the kernel levels to test (KAVOMAD2_SIMD: the ARM targets
# have a NEON level besides the scalar one; qemu-arm's default processor
# reports NEON in its auxiliary vector)
declare -A qemu=([aarch64-linux-gnu]=aarch64 [arm-linux-gnueabihf]=arm [s390x-linux-gnu]=s390x)
declare -A levels=([aarch64-linux-gnu]="scalar neon" [arm-linux-gnueabihf]="scalar neon" [s390x-linux-gnu]=scalar)
read -r -a targets <<<"${CROSS_TARGETS:-aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu}"
packages=(qemu-user-static googletest)
for t in "${targets[@]}"; do packages+=("g++-$t"); done
scripts/install-deps.sh "${packages[@]}"
say "packages ready"

if [ ! -d "$vectors/iso" ]; then
  echo "cross stage: conformance vectors not found at $vectors: SKIPPED"
  exit 0
fi
linux=${KAVOMAD2_LINUX_BUILD:-build-ci}
if [ ! -x "$linux/tools/kavomad2" ]; then
  linux=build-cross-linux-tool
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_BUILD_TESTS=OFF -DKAVOMAD2_BUILD_EXAMPLES=OFF \
    -DKAVOMAD2_BUILD_GSTREAMER=OFF -DKAVOMAD2_WERROR=ON
  cmake --build "$linux" -j "$(nproc)" --target kavomad2_cli
fi
streams=("$vectors"/iso/*.bit)
out=build-cross-compare
rm -rf "$out" && mkdir -p "$out"
# shellcheck source=../lib/tool-pcm.sh
source .ci/lib/tool-pcm.sh
tool_pcm_reference "$linux/tools/kavomad2" "$out" "${streams[@]}"

# The emulated tests of one built target; its log in $out/TRIPLE.log.  (The
# NEON level's conformance and precise hashes exist on the ARM targets only;
# the kernel test proves every kernel of every level against the scalar one.)
emulated_tests='^(scalar\.conformance_test|neon\.conformance_test|neon\.precise_test|precise_test|kernels_test|fp_env_test|container_test|pcm_sink_test)$'
test_target() {
  local t=$1 build=build-cross-$1 began rc=0
  began=$(date +%s)
  if ! {
    ctest --test-dir "$build" --output-on-failure -j 2 -R "$emulated_tests" &&
      tool_pcm_compare "$t" "${levels[$t]}" "$out" "qemu-${qemu[$t]}-static" -L "/usr/$t" "$build/tools/kavomad2" \
        -- "${streams[@]}"
  } >"$out/$t.log" 2>&1; then
    rc=1
  fi
  echo "$t: tests $([ $rc -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - began)) s" >>"$out/$t.log"
  return $rc
}

pids=()
for t in "${targets[@]}"; do
  build=build-cross-$t
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$t.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_BUILD_EXAMPLES=OFF -DKAVOMAD2_BUILD_BENCH=OFF \
    -DKAVOMAD2_BUILD_GSTREAMER=OFF -DKAVOMAD2_WERROR=ON -DKAVOMAD2_VECTORS_DIR="$vectors" >"$out/$t-configure.log"
  cmake --build "$build" -j "$(nproc)" --target kavomad2 kavomad2_cli conformance_test precise_test fp_env_test \
    container_test pcm_sink_test kernels_test
  if [ "$t" = aarch64-linux-gnu ]; then
    scripts/check-neon.sh "$build/src/libkavomad2.so"
  fi
  say "$t built"
  test_target "$t" &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$out/${targets[$i]}.log"
done
[ "$status" -eq 0 ] || { echo "cross stage: FAILED"; exit 1; }
say "${targets[*]}: every ISO stream gives the x86-64 PCM (both arithmetics) and WAV files; done"
