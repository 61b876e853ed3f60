#!/usr/bin/env bash
# Checks the shape of a 64-bit DLL (kavomad2.dll or kavomad2x.dll) with objdump:
#  - the module name and exactly the wanted exports (the sorted list itself,
#    or the names a .def file lists), by their undecorated names, and imports
#    from system DLLs only (dll_shape.sh, shared with the 32-bit checks);
#  - beyond the x86-64 baseline (SSE2), AVX2 (ymm registers, VEX-encoded
#    instructions) appears only in the *_avx2 and *_avx512 kernels, AVX-512
#    (zmm and mask registers) only in the *_avx512 ones and BMI2 only in the
#    *_bmi2, *_avx2 and *_avx512 ones, which run only when CPUID reports them
#    (the DLL keeps its symbol table, so objdump -d names every function);
#    and the AVX2 kernels are there at all.
# Usage: check_dll64.sh OBJDUMP DLL MODULE_NAME "SORTED EXPORTS "|DEF_FILE
set -euo pipefail
objdump=$1 dll=$2
fail=0
# shellcheck source=dll_shape.sh
source "$(dirname "$0")/dll_shape.sh"
want=$4
[[ ! -f "$4" ]] || want=$(sed -n '/^EXPORTS/,$p' "$4" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' | sort | tr '\n' ' ')
check_module_shape "$3" "$want"
report=$("$objdump" -d "$dll" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = substr($2, 2, length($2) - 3); next }
  /^ *[0-9a-f]+:\t/ {
    n = split($0, part, "\t"); ins = part[n]
    avx512 = fn ~ /_avx512/; avx2 = fn ~ /_avx2/ || avx512; bmi2 = fn ~ /_bmi2/ || avx2
    if (ins ~ /%ymm/ && !avx2) bad["ymm registers outside the AVX2 and AVX-512 kernels: " fn] = 1
    if (ins ~ /^v[a-z0-9]+ / && !avx2) bad["VEX instructions outside the AVX2 and AVX-512 kernels: " fn] = 1
    if (ins ~ /%zmm|%k[0-7]/ && !avx512) bad["AVX-512 registers outside the AVX-512 kernels: " fn] = 1
    if (ins ~ /^(shlx|shrx|sarx|rorx|bzhi|pdep|pext|mulx) / && !bmi2)
      bad["BMI2 instructions outside the BMI2, AVX2 and AVX-512 kernels: " fn] = 1
    if (ins ~ /%ymm/ && fn ~ /_avx2/) kernels[fn] = 1
  }
  END {
    for (b in bad) print b
    n = 0; for (k in kernels) n++
    printf "functions with ymm registers: %d\n", n
  }')
offences=$(grep -v '^functions with' <<<"$report" | sort || true)
[[ -z "$offences" ]] || { echo "$offences"; fail=1; }
grep -q 'with ymm registers: [1-9]' <<<"$report" || { echo "no AVX2 kernel in $3"; fail=1; }
echo "exports: $exports"
echo "imports: $imports"
echo "$3: $(tail -1 <<<"$report"), size $(stat -c %s "$dll") bytes"
exit $fail
