#!/usr/bin/env bash
# Writes the ABI baseline abi/libkavomad2.abi and abi/libkavomad2x.abi from
# the tree as it is, and brings debian/*.symbols up to date with the exported
# names (a name new to a library is listed with the project's version; a
# name already listed keeps its version).  Run it when a change of the ABI is
# meant (a new function, a field added at the end of a record, or a new
# soname: docs/packaging.md), and commit what it changes.
# (Debian names a library package by its soname: a hyphen before the number
# when the name ends in a digit, libkavomad2-0, libkavomad2x0.)
# Usage: scripts/update-abi.sh [BUILD_DIR]   (default build-abi)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
build=${1:-build-abi}
abi_dump "$build" abi
version=$(sed -n 's/^project(kavomad2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# symbols LIB PACKAGE: debian/PACKAGE.symbols from the library's dynamic table.
symbols() {
  local lib=$1 package=$2 file=debian/$2.symbols so soname names
  so=$(readlink -f "$build/src/lib$lib.so")
  soname=$(objdump -p "$so" | awk '$1 == "SONAME" {print $2}')
  names=$(nm -D --defined-only --with-symbol-versions "$so" | awk '$2 == "A" {print $3 "@" $3; next} {sub(/@@/, "@", $3); print $3}' | sort)
  {
    echo "$soname $package #MINVER#"
    echo "* Build-Depends-Package: libkavomad2-dev"
    while IFS= read -r name; do
      local old
      old=$( [ -f "$file" ] && awk -v n="$name" '$1 == n {print $2}' "$file" || true)
      echo " $name ${old:-$version}"
    done <<<"$names"
  } >"$file.new"
  mv "$file.new" "$file"
}
symbols kavomad2 "libkavomad2-$(abi_soname abi/libkavomad2.abi | sed 's/.*\.so\.//')"
symbols kavomad2x "libkavomad2x$(abi_soname abi/libkavomad2x.abi | sed 's/.*\.so\.//')"
git status --short abi debian
