#!/usr/bin/env bash
# The speed figures in one command:
#   speed    the table of median µs per frame, contract and precise at every
#            kernel level beside libmpg123 (s16, f32), libavcodec (mp2,
#            mp2float) and libmad, one process pinned to one core, the
#            decoders interleaved per round, 7 rounds (kavomad2_speed)
#   stages   instructions per frame of each decoding stage on the heavy
#            stream, both paths, every level (stages.py, callgrind)
#   process  whole-process times on the 10-minute heavy stream against
#            mpg123, and the figures on 1..8 cores (process.sh)
# Usage: bench/table.sh BUILD_DIR [speed] [stages] [process]   (default: all three)
# Streams: KAVOMAD2_BENCH_STREAMS (default /tmp/kavomad2-bench-streams), made
# by bench/make_streams.sh when missing.  Core: KAVOMAD2_BENCH_CPUS (default 0).
# Build with -DCMAKE_BUILD_TYPE=Release -DKAVOMAD2_BUILD_BENCH=ON; the peers
# come in when libmpg123-dev, libavcodec-dev and libmad0-dev are installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: bench/table.sh BUILD_DIR [speed] [stages] [process]}
shift
parts=${*:-speed stages process}
streams=${KAVOMAD2_BENCH_STREAMS:-/tmp/kavomad2-bench-streams}
cpu=${KAVOMAD2_BENCH_CPUS:-0}
"$here/make_streams.sh" "$streams"
heavy=$streams/twolame-48k_s_384-60s.mp2
for part in $parts; do
  case $part in
    speed)
      [ -x "$build/bench/kavomad2_speed" ] || { echo "no $build/bench/kavomad2_speed (KAVOMAD2_BUILD_BENCH=ON)"; exit 2; }
      "$build/bench/kavomad2_speed" --cpu "${cpu%%,*}" --reps 7 "$heavy" "$streams/twolame-44k_j_128-60s.mp2" \
        "$streams/twolame-32k_m_48-60s.mp2" | grep -v '^RESULT' ;;
    stages)
      echo; "$here/stages.py" "$build" "$heavy" ;;
    process)
      echo; "$here/process.sh" "$build" "$streams/twolame-48k_s_384-600s.mp2" 8 ;;
    *) echo "unknown part $part (speed, stages, process)"; exit 2 ;;
  esac
done
