#!/usr/bin/env bash
# CI stage: the libFuzzer harnesses under fuzz/ (clang 14, ASan, UBSan), each
# run over its committed corpus (at every kernel level) and then fuzzed for a fixed short time
# from a copy of it: FUZZ_SECONDS each (default 60) at the best kernel level,
# then FUZZ_SCALAR_SECONDS (default 30) at KAVOMAD2_SIMD=scalar for the
# harnesses that decode.  Any crash, sanitizer
# finding, failed check, leak or timeout fails the stage; the input that caused
# it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
seconds="${FUZZ_SECONDS:-60}"
scalar_seconds="${FUZZ_SCALAR_SECONDS:-30}"
build=build-fuzz
scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVOMAD2_BUILD_FUZZ=ON -DKAVOMAD2_BUILD_TESTS=OFF -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON
cmake --build "$build" -j "$(nproc)" --target fuzz_abi fuzz_stream fuzz_ext fuzz_seek fuzz_container fuzz_tags

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
artifacts="$build/artifacts"
mkdir -p "$artifacts"
# Runs a fuzzer with its output in a log; prints the summary, or the log's end
# and fails on any finding.
run() {
  local log="$1"; shift
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  grep -E '^(Done|INFO: seed corpus)|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
    echo "FAILED ($rc): $*"
    exit "$rc"
  fi
}
# harness:corpus
for pair in abi:frames stream:frames ext:ext seek:frames container:container tags:tags; do
  name="${pair%%:*}"
  corpus="fuzz/corpus/${pair#*:}"
  bin="$build/fuzz/fuzz_$name"
  opts=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-")
  # the committed corpus at every kernel level (an unavailable one runs the best there is)
  levels="scalar sse2 avx2"
  [ "$name" != container ] || levels=best  # no decoding there
  for level in $levels; do
    echo "--- fuzz_$name: the committed corpus, $(ls "$corpus" | wc -l) inputs, $level kernels"
    KAVOMAD2_SIMD=$level run "$build/fuzz_$name-corpus-$level.log" "$bin" -runs=0 "${opts[@]}" "$corpus"
  done
  work="$build/corpus-$name"
  rm -rf "$work" && mkdir -p "$work" && cp "$corpus"/* "$work"/
  best=", best kernels"
  [ "$name" != container ] || best=""
  echo "--- fuzz_$name: ${seconds} s$best"
  run "$build/fuzz_$name.log" "$bin" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "${opts[@]}" "$work"
  # the scalar kernels fuzzed too (from the grown corpus), for a shorter time
  if [ "$name" != container ] && [ "$scalar_seconds" -gt 0 ]; then
    echo "--- fuzz_$name: ${scalar_seconds} s, scalar kernels"
    KAVOMAD2_SIMD=scalar run "$build/fuzz_$name-scalar.log" "$bin" -max_total_time="$scalar_seconds" -max_len=4096 \
      -print_final_stats=1 "${opts[@]}" "$work"
  fi
done
echo "fuzz stage: $(( $(date +%s) - start )) s"
