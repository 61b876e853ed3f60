#!/usr/bin/env bash
# The dynamic symbols a shared library defines are exactly the given ones:
# nothing of the C++ core leaks out of libkavomad2 or libkavomad2x.
# Usage: check_exports.sh LIBRARY SYMBOL...
set -euo pipefail
lib=$1; shift
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[[ "$got" == "$want" ]] || { echo "$lib exports '$got', want '$want'"; exit 1; }
echo "$lib: $got"
