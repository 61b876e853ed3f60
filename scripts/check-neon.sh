#!/usr/bin/env bash
# Checks that the NEON kernels of an aarch64 library are vector code: every
# function named *_neon in `objdump -d` has instructions on V registers, and
# the expected kernels are all there.  Prints each kernel's instruction count
# and how many of them are vector instructions.
#   scripts/check-neon.sh LIB [OBJDUMP]   (default aarch64-linux-gnu-objdump)
set -euo pipefail
lib=$1
objdump=${2:-aarch64-linux-gnu-objdump}
report=$("$objdump" -d -C --no-show-raw-insn "$lib" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); sub(/\(.*/, "", name)
    keep = name ~ /_neon$/; next
  }
  keep && /^ +[0-9a-f]+:\t/ {
    total[name]++
    if ($0 ~ /[ ,{]v[0-9]+\.|[ ,{]q[0-9]+/) vector[name]++
  }
  END { for (n in total) printf "%s %d %d\n", n, total[n], vector[n] + 0 }' | sort)
status=0
for kernel in synth::arm::matrix_set_pair_neon synth::arm::window_set_neon synth::arm::window_set_pair_neon \
  precise::arm::matrix_set_neon precise::arm::matrix_set_pair_neon precise::arm::window_set_neon \
  precise::arm::window_set_pair_neon; do
  if ! grep -q "kavomad2::$kernel " <<<"$report"; then
    echo "check-neon: kavomad2::$kernel missing from $lib"
    status=1
  fi
done
while read -r name total vector; do
  echo "check-neon: $name: $total instructions, $vector on vector registers"
  [ "$vector" -gt 0 ] || { echo "check-neon: $name has no vector instructions"; status=1; }
done <<<"$report"
exit $status
