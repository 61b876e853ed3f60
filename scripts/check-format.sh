#!/usr/bin/env bash
# Fails when a C or C++ file of the project is not laid out as .clang-format
# says (clang-format 14: other versions lay some constructs out differently).
# Lists each such file with the number of lines clang-format would change.
# Usage: scripts/check-format.sh [FILE...]   (default: every tracked source)
#        CLANG_FORMAT=clang-format-14 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}
command -v "$clang_format" >/dev/null || { echo "$clang_format not found (scripts/install-deps.sh clang-format-14)"; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src include tools tests bench fuzz examples gst | grep -E '\.(c|h|cpp|hpp)$')
fi
bad=0 lines=0
for f in "${files[@]}"; do
  n=$("$clang_format" --style=file "$f" | diff "$f" - | grep -c '^>' || true)
  if [ "$n" -gt 0 ]; then
    echo "not formatted: $f ($n lines would change)"
    bad=$((bad + 1)) lines=$((lines + n))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "$bad of ${#files[@]} files not formatted ($lines lines); fix with: $clang_format -i FILE..."
  exit 1
fi
echo "format check: ${#files[@]} files formatted"
