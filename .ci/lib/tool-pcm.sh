# Sourced by the cross-build stages: the command-line tool of another build
# (run through Wine or qemu-user) against the Linux x86-64 tool, on every ISO
# stream, byte for byte.
#
#   tool_pcm_reference LINUX_TOOL OUT STREAM...
#       decodes the streams with the x86-64 tool into OUT/x86-64: raw PCM in the
#       precise and the contract arithmetic, and WAV files (precise, the
#       default), each arithmetic in one batch run;
#   tool_pcm_compare LABEL LEVELS OUT RUNNER... -- STREAM...
#       the same with RUNNER (e.g. "wine build-win64/bin/kavomad2.exe") at
#       each kernel level of LEVELS (KAVOMAD2_SIMD; "default" leaves it unset)
#       into OUT/LABEL-LEVEL, and requires every file to equal the x86-64 one;
#       returns 1 on any difference and prints one line per target result.
#
# Batch runs (-d DIR) start the emulator once per arithmetic, not per stream.

tool_pcm_batch() {  # OUT_DIR ENV_LEVEL RUNNER... -- STREAM...
  local dir=$1 level=$2 runner=() streams=()
  shift 2
  while [ "$1" != "--" ]; do runner+=("$1"); shift; done
  shift
  streams=("$@")
  local env=()
  [ "$level" = default ] || env=(env "KAVOMAD2_SIMD=$level")
  rm -rf "$dir" && mkdir -p "$dir/precise" "$dir/contract" "$dir/wav"
  "${env[@]}" "${runner[@]}" decode -q --raw --precise -d "$dir/precise" "${streams[@]}" &&
    "${env[@]}" "${runner[@]}" decode -q --raw --contract -d "$dir/contract" "${streams[@]}" &&
    "${env[@]}" "${runner[@]}" decode -q -d "$dir/wav" "${streams[@]}"
}

tool_pcm_reference() {
  local tool=$1 out=$2
  shift 2
  tool_pcm_batch "$out/x86-64" default "$tool" -- "$@"
}

tool_pcm_compare() {
  local label=$1 levels=$2 out=$3 runner=()
  shift 3
  while [ "$1" != "--" ]; do runner+=("$1"); shift; done
  shift
  local status=0 level kind f n
  for level in $levels; do
    local dir="$out/$label-$level"
    if ! tool_pcm_batch "$dir" "$level" "${runner[@]}" -- "$@"; then
      echo "$label ($level): the tool failed"
      status=1
      continue
    fi
    for kind in precise contract wav; do
      n=0
      for f in "$out/x86-64/$kind"/*; do
        if cmp -s "$f" "$dir/$kind/$(basename "$f")"; then
          n=$((n + 1))
        else
          echo "$label ($level): $kind output of $(basename "$f") differs from x86-64"
          status=1
        fi
      done
      echo "$label ($level): $kind: $n of $# streams byte-identical with x86-64"
    done
  done
  return $status
}
