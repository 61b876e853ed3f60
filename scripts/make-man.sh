#!/usr/bin/env bash
# Writes docs/kavomad2.1 from the tool's option tables (tools/decode/options.cpp):
# run it after changing an option or the texts of the helps; cli_test fails
# while the committed page differs from the tables.
# Usage: scripts/make-man.sh [BUILD_DIR]   (default: build, inside the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kavomad2_man >/dev/null
"$build/tools/kavomad2_man" > "$here/docs/kavomad2.1"
echo "wrote $here/docs/kavomad2.1"
