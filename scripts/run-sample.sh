#!/usr/bin/env bash
# The main job on a fresh machine: installs the build dependencies, builds the
# kavomad2 tool, lists the frames of the bundled sample and decodes it to
# sample.wav in the current folder.
# Usage: scripts/run-sample.sh [BUILD_DIR]   (default: build, inside the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build}"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kavomad2_cli
"$build/tools/kavomad2" info --frames "$here/samples/sample.mp2"
"$build/tools/kavomad2" decode "$here/samples/sample.mp2" -o sample.wav
echo "wrote $(pwd)/sample.wav"
