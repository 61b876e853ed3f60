#!/usr/bin/env bash
# Compiles the public headers together with <windows.h>, before and after it,
# as C and as C++, with every warning an error, under the i686 MinGW compiler.
# Usage: windows_header_test.sh CC CXX INCLUDE_DIR
# Exits 77 (reported by ctest as skipped) when the cross compilers are absent.
set -euo pipefail
cc=$1 cxx=$2 include=$3
here=$(cd "$(dirname "$0")" && pwd)/windows_header
for c in "$cc" "$cxx"; do
  if ! command -v "$c" >/dev/null 2>&1; then
    echo "SKIPPED: no i686 MinGW compiler ($c); install g++-mingw-w64-i686"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flags=(-Wall -Wextra -Werror -I"$include" -I"$here")
for order in windows_first windows_last; do
  "$cc" -std=c99 "${flags[@]}" -x c -c "$here/$order.c" -o "$tmp/$order-c.o"
  "$cxx" -std=c++20 "${flags[@]}" -x c++ -c "$here/$order.c" -o "$tmp/$order-cxx.o"
  echo "$order: compiles as C and as C++"
done
# The C++ layer too: <windows.h> brings min/max macros and many short names.
printf '#include <windows.h>\n#include "kavomad2.hpp"\nint main() { return 0; }\n' >"$tmp/hpp_first.cpp"
printf '#include "kavomad2.hpp"\n#include <windows.h>\nint main() { return 0; }\n' >"$tmp/hpp_last.cpp"
for f in hpp_first hpp_last; do
  "$cxx" -std=c++20 "${flags[@]}" -c "$tmp/$f.cpp" -o "$tmp/$f.o"
done
echo "kavomad2.hpp with <windows.h> before and after: compiles"
