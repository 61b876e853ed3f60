# Sourced by check_dll.sh and check_dll_x.sh: the module name, exactly the
# wanted exports, imports from system DLLs only.  Expects objdump and dll set;
# sets headers, exports and imports, and fail=1 on a fault.
# Usage: check_module_shape MODULE_NAME "SORTED EXPORTS "
check_module_shape() {
  headers=$("$objdump" -p "$dll")
  local name want=$2
  name=$(sed -n 's/^Name[[:space:]]*[0-9a-f]* *//p' <<<"$headers" | head -1)
  [[ "$name" == "$1" ]] || { echo "module name is '$name', not $1"; fail=1; }
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] *//p' |
    sort | tr '\n' ' ')
  [[ "$exports" == "$want" ]] || { echo "exports are '$exports', want '$want'"; fail=1; }
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')
  local d
  for d in $imports; do
    case "${d,,}" in
      kernel32.dll | msvcrt.dll) ;;
      *) echo "imports from $d, which is not a system DLL"; fail=1 ;;
    esac
  done
}
