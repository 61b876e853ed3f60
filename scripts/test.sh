#!/usr/bin/env bash
# Builds kavomad2 with its tests, examples and benchmarks and runs every test.
# Usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
gst_packages=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
              gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg twolame python3-pytest python3-distributed)
# sox: soxi checks the WAV output of the tool; the i686 MinGW compiler: the
# public headers are compiled together with <windows.h>; GStreamer (development
# files, tools, parsers, demuxers, the other decoders), ffmpeg and twolame: the
# plugin and its tests
scripts/install-deps.sh sox g++-mingw-w64-i686 "${gst_packages[@]}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_BENCH=ON \
  -DKAVOMAD2_WERROR=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
