#!/usr/bin/env bash
# Checks the shape of kavomad2.dll with objdump:
#  - the module name is kavomad2.dll and it exports exactly the three functions
#    by their undecorated names;
#  - it imports from system DLLs only (the runtime libraries are linked in),
#    among them DisableThreadLibraryCalls for the entry point;
#  - every instruction set beyond the Pentium MMX appears only in the kernels
#    named for it (the DLL keeps its symbol table, so objdump -d names every
#    function): xmm registers only in *_sse2, *_avx2 and *_avx512 functions,
#    ymm registers and VEX-encoded instructions only in *_avx2 and *_avx512
#    ones, BMI2
#    instructions only in *_bmi2 and *_avx2 ones, MMX registers only in *_mmx
#    ones (each of which executes emms);
#  - each export realigns the stack to 16 bytes on entry;
#  - the project's own code (the static library's objects) uses no P6-or-later
#    instructions (cmov, fcomi, fucomi) outside those kernels either, so the
#    baseline runs on a Pentium MMX.
# Usage: check_dll.sh OBJDUMP DLL STATIC_LIBRARY
set -euo pipefail
objdump=$1 dll=$2 lib=$3
fail=0
# shellcheck source=dll_shape.sh
source "$(dirname "$0")/dll_shape.sh"
check_module_shape kavomad2.dll "KavoMPEGAudioDecode2 KavoMPEGAudioDecode2Exit KavoMPEGAudioDecode2Init "
# the entry point's one call
grep -q 'DisableThreadLibraryCalls' <<<"$headers" || { echo "DisableThreadLibraryCalls is not imported"; fail=1; }
echo "exports: $exports"
echo "imports: $imports"

# One line per function and instruction set it uses beyond the Pentium MMX, and
# whether it executes emms; then the offences against the naming rule.
isa_report() {
  awk '
    /^[0-9a-f]+ <.*>:$/ { fn = substr($2, 2, length($2) - 3); next }
    /^ *[0-9a-f]+:\t/ {
      n = split($0, part, "\t"); ins = part[n]
      if (ins ~ /%ymm/) use[fn, "ymm"] = 1
      if (ins ~ /%xmm/) use[fn, "xmm"] = 1
      if (ins ~ /^v[a-z0-9]+ /) use[fn, "vex"] = 1
      if (ins ~ /^(shlx|shrx|sarx|rorx|bzhi|pdep|pext|mulx) /) use[fn, "bmi2"] = 1
      if (ins ~ /%mm[0-7]/) use[fn, "mmx"] = 1
      if (ins ~ /^(cmov[a-z]*|fcomip?|fucomip?) /) use[fn, "p6"] = 1
      if (ins ~ /^emms/) emms[fn] = 1
      fns[fn] = 1
    }
    END {
      for (f in fns) {
        avx2 = f ~ /_avx2|_avx512/; sse2 = f ~ /_sse2/; bmi2 = f ~ /_bmi2/; mmx = f ~ /_mmx/
        if ((f, "ymm") in use && !avx2) print "ymm registers outside the AVX2 kernels: " f
        if ((f, "vex") in use && !avx2) print "VEX instructions outside the AVX2 kernels: " f
        if ((f, "xmm") in use && !avx2 && !sse2) print "xmm registers outside the SSE2 and AVX2 kernels: " f
        if ((f, "bmi2") in use && !avx2 && !bmi2) print "BMI2 instructions outside the BMI2 and AVX2 kernels: " f
        if ((f, "mmx") in use && !mmx) print "MMX registers outside the MMX kernels: " f
        if ((f, "mmx") in use && mmx && !(f in emms)) print "MMX kernel without emms: " f
        if (CHECK_P6 && (f, "p6") in use && !avx2 && !sse2 && !bmi2) print "P6-or-later instructions in the baseline: " f
        if ((f, "xmm") in use || (f, "ymm") in use) vec++
        if ((f, "mmx") in use) mm++
      }
      printf "functions with xmm/ymm registers: %d, with MMX registers: %d\n", vec, mm
    }' CHECK_P6="$1"
}
dll_report=$("$objdump" -d "$dll" | isa_report 0)
echo "kavomad2.dll: $(tail -1 <<<"$dll_report")"
own_report=$("$objdump" -d "$lib" | isa_report 1)
echo "static library: $(tail -1 <<<"$own_report")"
offences=$(printf '%s\n%s\n' "$dll_report" "$own_report" | grep -v '^functions with' | sort -u || true)
[[ -z "$offences" ]] || { echo "$offences"; fail=1; }
# each export realigns the stack (a 32-bit Windows caller keeps 4-byte alignment only)
for fn in KavoMPEGAudioDecode2Init@8 KavoMPEGAudioDecode2@12 KavoMPEGAudioDecode2Exit@4; do
  "$objdump" -d "$dll" | awk -v f="<_$fn>:" '/^[0-9a-f]+ <.*>:$/ {on = $2 == f} on' |
    grep -qE 'and +\$0xfffffff0,%esp' || { echo "$fn does not realign the stack"; fail=1; }
done
# the kernels are there at all (a build without them would pass the above)
grep -q 'with xmm/ymm registers: [1-9]' <<<"$dll_report" || { echo "no SSE2/AVX2 kernel in the DLL"; fail=1; }
grep -q 'with MMX registers: [1-9]' <<<"$dll_report" || { echo "no MMX kernel in the DLL"; fail=1; }

size=$(stat -c %s "$dll")
echo "size: $size bytes"
exit $fail
