#!/usr/bin/env bash
# CI stage: the scalar-only library (KAVOMAD2_NO_SIMD=ON, no SIMD code compiled
# at all) built in its own folder with its tests, and every test run there.
# The scalar kernels are the reference: this proves they stand alone.  The
# tool is built without libavformat here, so that its tests also see a build
# that names containers without opening them.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
build=build-nosimd
scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_NO_SIMD=ON -DKAVOMAD2_BUILD_TESTS=ON \
  -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON -DKAVOMAD2_WITH_AVFORMAT=OFF
cmake --build "$build" -j "$(nproc)"
# No SIMD kernel may be in the library.
if nm -C "$build/src/libkavomad2.a" | grep -E ' [TtW] .*(_sse2|_avx2|_mmx|_bmi2)\b'; then
  echo "SIMD kernels found in the scalar-only library"
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
echo "nosimd stage: $(( $(date +%s) - start )) s"
