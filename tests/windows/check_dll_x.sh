#!/usr/bin/env bash
# Checks the shape of kavomad2x.dll, the extended decoder beside kavomad2.dll:
# the module name, exactly the kavomad2x_* exports of kavomad2x.h (C calling
# convention, undecorated), imports from system DLLs only, and no SSE (xmm)
# instruction (it runs where kavomad2.dll runs).
# Usage: check_dll_x.sh OBJDUMP DLL
set -euo pipefail
objdump=$1 dll=$2
fail=0
headers=$("$objdump" -p "$dll")
name=$(sed -n 's/^Name[[:space:]]*[0-9a-f]* *//p' <<<"$headers" | head -1)
[[ "$name" == "kavomad2x.dll" ]] || { echo "module name is '$name', not kavomad2x.dll"; fail=1; }
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] *//p' | sort | tr '\n' ' ')
want="kavomad2x_decode kavomad2x_default_options kavomad2x_init kavomad2x_measure_free_format kavomad2x_read_header kavomad2x_state_size "
[[ "$exports" == "$want" ]] || { echo "exports are '$exports', want '$want'"; fail=1; }
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')
for d in $imports; do
  case "${d,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "imports from $d, which is not a system DLL"; fail=1 ;;
  esac
done
xmm=$("$objdump" -d "$dll" | grep -c '%xmm' || true)
[[ "$xmm" -eq 0 ]] || { echo "$xmm instructions use xmm registers"; fail=1; }
echo "exports: $exports"
echo "imports: $imports"
echo "size: $(stat -c %s "$dll") bytes"
exit $fail
