#!/usr/bin/env bash
# Instructions per frame of the cross-built tool under qemu-user, at each
# kernel level: the guest instructions qemu executes (its translation log,
# in_asm, gives each block's instructions; its execution log, exec with
# chaining off, every block it runs), for the whole stream less for its
# first frame alone, divided by the frames in between.  The share of the
# vector instructions (operands in V/Q registers) shows the mix.
#   bench/qemu-insn-count.sh BUILD QEMU SYSROOT STREAM [LEVEL...]
# e.g. bench/qemu-insn-count.sh build-a64 qemu-aarch64-static /usr/aarch64-linux-gnu x.mp2 scalar neon
set -euo pipefail
build=$1 qemu=$2 sysroot=$3 stream=$4
shift 4
levels=("${@:-scalar neon}")
read -r -a decode_args <<<"${DECODE_ARGS:-}"  # e.g. DECODE_ARGS=--precise
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tool=$build/tools/kavomad2
frames=$("$qemu" -L "$sysroot" "$tool" info --json --frames "$stream" | grep -o '"offset"' | wc -l)

# count LEVEL ARGS...: "instructions vector-instructions" of one run
count() {
  local level=$1
  shift
  KAVOMAD2_SIMD=$level "$qemu" -L "$sysroot" -d in_asm,exec,nochain -D "$tmp/log" "$tool" "$@" >/dev/null
  awk '
    /^IN:/ { tb = 1; n = 0; v = 0; next }
    tb && /^0x[0-9a-f]+:/ {
      if (n == 0) pc = substr($1, 3, length($1) - 3)
      n++
      if ($0 ~ /[ ,\[{](v[0-9]+|q[0-9]+|d[0-9]+)[.,} \]]/ || $0 ~ /[ ,{](v|q)[0-9]+$/) v++
      next
    }
    tb && /^$/ { if (n) { len[pc] = n; vec[pc] = v } tb = 0; next }
    /^Trace/ {
      split($0, f, "/"); pc = f[2]; sub(/^0+/, "", pc)
      total += len[pc]; vtotal += vec[pc]
    }
    END { print total, vtotal }' "$tmp/log"
}

echo "stream $(basename "$stream"): $frames frames"
for level in ${levels[*]}; do
  read -r all vall < <(count "$level" decode "${decode_args[@]}" --raw -q -o "$tmp/all.pcm" "$stream")
  read -r one vone < <(count "$level" decode "${decode_args[@]}" --raw -q --duration 0.001 -o "$tmp/one.pcm" "$stream")
  per=$(( (all - one) / (frames - 1) ))
  vper=$(( (vall - vone) / (frames - 1) ))
  echo "$level: $per instructions per frame, $vper of them vector ($(( 100 * vper / (per > 0 ? per : 1) ))%)"
done
