#!/usr/bin/env bash
# Whole-pipeline speed of kavomad2dec against the other Layer I/II decoders
# GStreamer has here, on one long stream, in one run:
#   filesrc ! mpegaudioparse ! DECODER ! fakesink
# (and the parser alone, the pipeline's own share), several rounds of
# hyperfine, the decoders alternating between rounds.
# Usage: bench/gst_peers.sh [BUILD_DIR] [STREAM] [ROUNDS]
# (default stream: /tmp/peerbench-streams/twolame-48k_s_384-600s.mp2, from
# ../shared/bench/make_streams.sh; needs hyperfine)
set -euo pipefail
build=${1:-build}
stream=${2:-/tmp/peerbench-streams/twolame-48k_s_384-600s.mp2}
rounds=${3:-3}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)"; exit 1; }
[ -f "$build/gst/libgstkavomad2.so" ] || { echo "no plugin in $build/gst"; exit 1; }
[ -f "$stream" ] || { echo "no stream $stream"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH=$(cd "$build/gst" && pwd) GST_REGISTRY=$tmp/registry.bin
gst-inspect-1.0 kavomad2dec >/dev/null
commands=()
for dec in kavomad2dec avdec_mp2float mpg123audiodec; do
  gst-inspect-1.0 "$dec" >/dev/null 2>&1 || { echo "($dec is not installed: left out)"; continue; }
  commands+=("gst-launch-1.0 -q filesrc location=$stream ! mpegaudioparse ! $dec ! fakesink")
done
commands+=("gst-launch-1.0 -q filesrc location=$stream ! mpegaudioparse ! fakesink")
for r in $(seq 1 "$rounds"); do
  hyperfine -N -w 1 -r 5 --style basic --export-json "$tmp/round-$r.json" "${commands[@]}" >/dev/null \
    2>"$tmp/hyperfine.log" || { cat "$tmp/hyperfine.log"; exit 1; }
done
python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
runs = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{tmp}/round-{r}.json"))["results"]:
        runs.setdefault(res["command"], []).extend(res["times"])
base = None
for cmd, t in runs.items():
    name = cmd.split("! ")[2].split()[0] if cmd.count("!") == 3 else "(parser only)"
    med = statistics.median(t) * 1000
    base = base or med
    print(f"{name:16s} median {med:7.1f} ms  min {min(t) * 1000:7.1f} ms  runs {len(t):3d}  x{med / base:5.2f}")
PY
