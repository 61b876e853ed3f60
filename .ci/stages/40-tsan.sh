#!/usr/bin/env bash
# CI stage: ThreadSanitizer (clang 14) over decoder states used on several
# threads at once: the state-independence test and the command-line tool's
# batch decoder (several files on several threads).  Any data race fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
build=build-tsan
scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target state_independence_test kavomad2_cli

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/tests/state_independence_test"

# The batch decoder: every conformance stream, four threads, against one thread.
vectors="${KAVOMAD2_VECTORS_DIR:-../shared/vectors}"
if [ -d "$vectors/iso" ]; then
  for j in 4 1; do
    rm -rf "$build/batch-$j" && mkdir -p "$build/batch-$j"
    "$build/tools/kavomad2" decode -j "$j" -q "$vectors"/iso/*.bit -d "$build/batch-$j"
  done
  diff -r "$build/batch-4" "$build/batch-1"
  echo "batch decoder: $(ls "$build/batch-4" | wc -l) files on 4 threads, the same as on one"
else
  echo "conformance vectors not found: the batch decoder run is skipped"
fi
for f in "$build/tests/state_independence_test" "$build/tools/kavomad2"; do
  syms=$(nm "$f")
  grep -q __tsan_init <<<"$syms" || { echo "not built with ThreadSanitizer: $f"; exit 1; }
done
echo "tsan stage: $(( $(date +%s) - start )) s"
