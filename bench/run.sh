#!/usr/bin/env bash
# Runs kavomad2_bench on one core (KAVOMAD2_BENCH_CPUS, default 0): every
# kernel at every level, then whole-stream decoding at every level.
# Usage: bench/run.sh [BUILD_DIR] [benchmark args...]   (default build)
set -euo pipefail
build="${1:-build}"
shift || true
cpus="${KAVOMAD2_BENCH_CPUS:-0}"
taskset -c "$cpus" "$build/bench/kavomad2_bench" --benchmark_filter='^(synth|layer1|layer2|precise)[._]' "$@"
for level in scalar sse2 avx2 avx512; do
  KAVOMAD2_SIMD=$level taskset -c "$cpus" "$build/bench/kavomad2_bench" --benchmark_filter='^decode/' "$@"
done
