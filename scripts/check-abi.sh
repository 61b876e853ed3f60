#!/usr/bin/env bash
# Checks the ABI of libkavomad2 and libkavomad2x in this tree against the
# baseline committed under abi/ (abidw documents, scripts/update-abi.sh),
# with abidiff:
#   - a library whose soname moved away from the baseline's passes (the move
#     is what an incompatible change needs; update the baseline with it);
#   - otherwise an incompatible change fails: a function removed, or a
#     function, record or type of the interface changed (abidiff's "ABI
#     change" once the allowed changes are suppressed).  Allowed, in
#     libkavomad2x only: new functions and fields added at the end of the
#     size-prefixed records (abi/kavomad2x.suppr).  libkavomad2, the
#     finished contract, allows nothing: not even a new function.
# An allowed change passes with a note: run scripts/update-abi.sh so that
# the baseline follows.  docs/packaging.md has the policy.
# Usage: scripts/check-abi.sh [BUILD_DIR]   (default build-abi)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
build=${1:-build-abi}
now=$build/abi-now
abi_dump "$build" "$now"
status=0
for lib in "${abi_libs[@]}"; do
  base=abi/lib$lib.abi new=$now/lib$lib.abi
  old_soname=$(abi_soname "$base") new_soname=$(abi_soname "$new")
  if [ "$old_soname" != "$new_soname" ]; then
    echo "abi: lib$lib: soname $old_soname -> $new_soname, the baseline is no measure (run scripts/update-abi.sh)"
    continue
  fi
  args=()
  [ "$lib" = kavomad2x ] && args=(--suppressions abi/kavomad2x.suppr --no-added-syms)
  set +e
  abidiff "${args[@]}" "$base" "$new" >"$now/lib$lib.diff" 2>&1
  rc=$?
  set -e
  # (bits of abidiff's status: 1 error, 2 usage, 4 ABI change, 8 incompatible change)
  if (( rc & 3 )); then
    cat "$now/lib$lib.diff"
    echo "abi: lib$lib: abidiff failed ($rc)"
    status=1
  elif (( rc & 12 )); then
    cat "$now/lib$lib.diff"
    echo "abi: lib$lib ($new_soname): incompatible with the baseline; move the soname or undo the change"
    status=1
  else
    # (a compatible addition still differs from the baseline)
    if [ "$lib" = kavomad2x ] && ! abidiff "$base" "$new" >/dev/null 2>&1; then
      echo "abi: lib$lib ($new_soname): compatible changes (run scripts/update-abi.sh to take them into the baseline):"
      abidiff "$base" "$new" | grep -E 'summary|^  \[A\]' | head -n 40 || true
    else
      echo "abi: lib$lib ($new_soname): as the baseline"
    fi
  fi
done
exit "$status"
