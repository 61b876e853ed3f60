#!/usr/bin/env bash
# The dynamic symbols a shared library defines are exactly the given ones:
# nothing of the C++ core leaks out of libkavomad2 or libkavomad2x; and it
# imports nothing that ends its host or prints (a decoder answers with a
# status instead).
# Usage: check_exports.sh LIBRARY SYMBOL...
set -euo pipefail
lib=$1; shift
# (the names without their version node, KavoMPEGAudioDecode2@@KAVOMAD2_0; the
# nodes themselves are absolute symbols of their own)
got=$(nm -D --defined-only "$lib" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[[ "$got" == "$want" ]] || { echo "$lib exports '$got', want '$want'"; exit 1; }
ending=$(nm -D --undefined-only "$lib" | awk '{print $2}' |
  grep -E '^(_?_?exit|_Exit|abort|quick_exit|__assert_fail|__stack_chk_fail_local|std::terminate|_ZSt9terminatev|[a-z]*printf|puts|fputs|fputc|putchar|fwrite|perror|stdout|stderr|__cxa_throw)(@|$)' || true)
[[ -z "$ending" ]] || { echo "$lib imports $(echo $ending)"; exit 1; }
echo "$lib: $got"
