#!/usr/bin/env bash
# Checks the shape of kavomad2.dll with objdump:
#  - the module name is kavomad2.dll and it exports exactly the three functions
#    by their undecorated names;
#  - it imports from system DLLs only (the runtime libraries are linked in),
#    among them DisableThreadLibraryCalls for the entry point;
#  - no instruction anywhere in it uses an SSE (xmm) register;
#  - MMX registers appear only in the objects of the MMX kernels (*_mmx.cpp),
#    and every kernel function there executes emms;
#  - the project's own code (the static library's objects) uses no P6-or-later
#    instructions (cmov, fcomi, fucomi) either, so it runs on a Pentium MMX.
# Usage: check_dll.sh OBJDUMP DLL STATIC_LIBRARY
set -euo pipefail
objdump=$1 dll=$2 lib=$3
fail=0
headers=$("$objdump" -p "$dll")

name=$(sed -n 's/^Name[[:space:]]*[0-9a-f]* *//p' <<<"$headers" | head -1)
[[ "$name" == "kavomad2.dll" ]] || { echo "module name is '$name', not kavomad2.dll"; fail=1; }

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] *//p' | sort | tr '\n' ' ')
want="KavoMPEGAudioDecode2 KavoMPEGAudioDecode2Exit KavoMPEGAudioDecode2Init "
[[ "$exports" == "$want" ]] || { echo "exports are '$exports', want '$want'"; fail=1; }

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')
for d in $imports; do
  case "${d,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "imports from $d, which is not a system DLL"; fail=1 ;;
  esac
done
# the entry point's one call
grep -q 'DisableThreadLibraryCalls' <<<"$headers" || { echo "DisableThreadLibraryCalls is not imported"; fail=1; }
echo "exports: $exports"
echo "imports: $imports"

code=$("$objdump" -d "$dll")
xmm=$(grep -c '%xmm' <<<"$code" || true)
[[ "$xmm" -eq 0 ]] || { echo "$xmm instructions use xmm registers:"; grep '%xmm' <<<"$code" | head; fail=1; }
mmx=$(grep -c '%mm[0-7]' <<<"$code" || true)
emms=$(grep -c 'emms' <<<"$code" || true)
echo "MMX instructions: $mmx, emms: $emms"

own=$("$objdump" -d "$lib")
p6=$(grep -cE '\s(cmov[a-z]*|fcomip?|fucomip?)\s' <<<"$own" || true)
[[ "$p6" -eq 0 ]] || { echo "$p6 P6-or-later instructions in the project's code:"; grep -E '\s(cmov[a-z]*|fcomip?|fucomip?)\s' <<<"$own" | head; fail=1; }
own_xmm=$(grep -c '%xmm' <<<"$own" || true)
[[ "$own_xmm" -eq 0 ]] || { echo "xmm registers in the project's code"; fail=1; }
mmx_report=$(awk '
  /file format/ { obj = $1; next }
  /^[0-9a-f]+ <.*>:$/ { fn = $2; next }
  /%mm[0-7]/ { if (obj !~ /_mmx/) print "MMX register outside the MMX kernels: " obj " " fn; else used[fn] = 1 }
  /emms/ { emptied[fn] = 1 }
  END { for (f in used) if (f ~ /_mmx/ && !(f in emptied)) print "MMX kernel without emms: " f
        n = 0; for (f in used) if (f ~ /_mmx/) n++; print "MMX kernel functions: " n }' <<<"$own")
echo "$mmx_report"
grep -q "outside the MMX kernels\|without emms" <<<"$mmx_report" && fail=1

size=$(stat -c %s "$dll")
echo "size: $size bytes"
exit $fail
