#!/usr/bin/env bash
# Builds kavomad2 with its tests, examples and benchmarks and runs every test.
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
# sox: soxi checks the WAV output of the tool; the i686 MinGW compiler: the
# public headers are compiled together with <windows.h>
scripts/install-deps.sh sox g++-mingw-w64-i686
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_BENCH=ON \
  -DKAVOMAD2_WERROR=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
