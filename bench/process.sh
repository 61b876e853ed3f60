#!/usr/bin/env bash
# Whole-process figures on one long stream (hyperfine, medians):
#   1. `kavomad2 decode` (precise, the default, and --contract) and `mpg123 -s`
#      (the program), whole stream to /dev/null, the commands alternating
#      round by round (3 runs each per round);
#   2. decoding the stream to one raw file on N cores, N = 1..JOBS: with
#      `kavomad2 decode -j N` when the tool takes -j for one file, otherwise
#      N slices cut at sample boundaries with --start/--duration running at
#      once, each to its own file, and the join of the slices (cat) timed
#      apart.  Either way the output is compared byte for byte with a decode
#      on one thread.
# Usage: bench/process.sh BUILD_DIR STREAM [JOBS] [ROUNDS]   (default 8 jobs, 5 rounds)
# Output files go to /dev/shm (or TMPDIR), so the disk is not measured.
set -euo pipefail
build=$1 stream=$2 jobs=${3:-8} rounds=${4:-5}
tool=$build/tools/kavomad2
command -v hyperfine >/dev/null || { echo "process.sh: hyperfine is missing (apt-get install hyperfine)"; exit 2; }
[ -x "$tool" ] || { echo "process.sh: no $tool (build with KAVOMAD2_BUILD_TOOLS=ON)"; exit 2; }
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$base/kavomad2-process.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# time NAME COMMAND...: ROUNDS rounds of hyperfine over the commands (so they
# alternate round by round), then one line per command: median, min, max in
# ms and the command, the times of every round together
time_cmds() {
  local name=$1
  shift
  for r in $(seq 1 "$rounds"); do
    hyperfine -N -w 1 -r 3 --style none ${prepare:+--prepare "$prepare"} --export-json "$tmp/$name.$r.json" "$@" \
      >/dev/null 2>>"$tmp/hyperfine.log"
  done
  python3 - "$tmp/$name" "$rounds" <<'PY'
import json, statistics, sys
times = {}
for r in range(1, int(sys.argv[2]) + 1):
    for res in json.load(open("%s.%d.json" % (sys.argv[1], r)))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
for cmd, t in times.items():
    print("%.1f %.1f %.1f %d %s" % (1000 * statistics.median(t), 1000 * min(t), 1000 * max(t), len(t), cmd))
PY
}

echo "== whole process, $(basename "$stream") to /dev/null ($rounds rounds of 3 runs, alternating)"
cmds=("$tool decode $stream -o /dev/null -q" "$tool decode $stream --contract -o /dev/null -q")
if command -v mpg123 >/dev/null; then
  cmds+=("mpg123 -q -s $stream")
else
  echo "(mpg123 is not installed: apt-get install mpg123)"
fi
time_cmds whole "${cmds[@]}" >"$tmp/whole.txt"
sed "s|$tool|kavomad2|; s|$stream|STREAM|" "$tmp/whole.txt" |
  awk '{ c = $5; for (i = 6; i <= NF; i++) c = c " " $i;
         printf "%-52s median %7.1f ms  (min %.1f, max %.1f, %d runs)\n", c, $1, $2, $3, $4 }'
first=$(head -1 "$tmp/whole.txt" | cut -d' ' -f1)
last=$(tail -1 "$tmp/whole.txt" | cut -d' ' -f1)
[ ${#cmds[@]} -eq 3 ] && awk -v a="$first" -v b="$last" 'BEGIN { printf "mpg123 / kavomad2 decode (precise): %.2f\n", b / a }'

echo
samples=$("$tool" info --duration "$stream" | sed -n 's/.*frames, \([0-9]*\) samples per channel.*/\1/p')
"$tool" decode "$stream" --raw -q -o "$tmp/one.pcm"
if "$tool" decode -j 2 "$stream" --raw -q -o "$tmp/j.pcm" 2>/dev/null; then
  echo "== decode -j N to one raw file ($rounds rounds of 3 runs; median ms, speed-up against -j 1, bytes against one thread)"
  printf '| N | ms | speed-up | bytes |\n|---|---|---|---|\n'
  for n in $(seq 1 "$jobs"); do
    # (the output removed before each run: replacing a file frees the old one's pages first)
    ms=$(prepare="rm -f $tmp/j.pcm" time_cmds "j$n" "$tool decode -j $n $stream --raw -q -o $tmp/j.pcm" | cut -d' ' -f1)
    [ "$n" = 1 ] && one=$ms
    same=$(cmp -s "$tmp/j.pcm" "$tmp/one.pcm" && echo identical || echo DIFFERENT)
    awk -v n="$n" -v ms="$ms" -v one="$one" -v s="$same" 'BEGIN { printf "| %d | %.1f | %.2f | %s |\n", n, ms, one / ms, s }'
  done
  exit 0
fi
echo "== N slices at once with --start/--duration, each to its own raw file (the tool has no -j for one file yet;"
echo "   $rounds rounds of 3 runs; median ms; join: cat of the slices into one file; bytes: the joined slices against one decode)"
printf '| N | slices ms | speed-up | join ms | slices + join ms | bytes |\n|---|---|---|---|---|---|\n'
for n in $(seq 1 "$jobs"); do
  script=""
  for i in $(seq 0 $((n - 1))); do
    from=$((samples * i / n)) to=$((samples * (i + 1) / n))
    script+="'$tool' decode '$stream' --raw -q --start ${from}smp --duration $((to - from))smp -o '$tmp/part$i.pcm' & "
  done
  script+="wait"
  parts=$(for i in $(seq 0 $((n - 1))); do printf '%s ' "$tmp/part$i.pcm"; done)
  ms=$(time_cmds "s$n" "bash -c \"$script\"" | cut -d' ' -f1)
  join=$(time_cmds "c$n" "bash -c \"cat $parts > $tmp/joined.pcm\"" | cut -d' ' -f1)
  [ "$n" = 1 ] && one=$ms
  same=$(cmp -s "$tmp/joined.pcm" "$tmp/one.pcm" && echo identical || echo DIFFERENT)
  awk -v n="$n" -v ms="$ms" -v one="$one" -v j="$join" -v s="$same" \
    'BEGIN { printf "| %d | %.1f | %.2f | %.1f | %.1f | %s |\n", n, ms, one / ms, j, ms + j, s }'
done
