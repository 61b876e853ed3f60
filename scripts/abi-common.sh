# Sourced by update-abi.sh and check-abi.sh: builds the two shared libraries
# with debugging information in a build folder of their own and writes their
# ABI as libabigail XML (abidw), restricted to the types of the installed
# headers.  Needs cmake, g++ and abigail-tools (scripts/install-deps.sh
# installs them).
# abi_dump BUILD_DIR OUT_DIR: writes OUT_DIR/libkavomad2.abi, libkavomad2x.abi.
abi_libs=(kavomad2 kavomad2x)
abi_dump() {
  local build=$1 out=$2 lib so
  # (the source folder's name mapped to "." in the debugging information: the
  # same tree built anywhere gives the same document)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$PWD=." \
    "-DCMAKE_C_FLAGS=-fdebug-prefix-map=$PWD=." -DKAVOMAD2_BUILD_TESTS=OFF -DKAVOMAD2_BUILD_TOOLS=OFF \
    -DKAVOMAD2_BUILD_EXAMPLES=OFF -DKAVOMAD2_BUILD_GSTREAMER=OFF -DKAVOMAD2_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$build" -j "${KAVOMAD2_ABI_JOBS:-4}" --target "${abi_libs[@]}" >/dev/null
  mkdir -p "$out"
  for lib in "${abi_libs[@]}"; do
    so=$(readlink -f "$build/src/lib$lib.so")
    abidw --no-corpus-path --no-comp-dir-path --headers-dir "$PWD/include" \
      --header-file "$build/include/kavomad2_version.h" --drop-private-types --drop-undefined-syms \
      --out-file "$out/lib$lib.abi" "$so"
  done
}
# abi_soname FILE: the soname an abidw document records.
abi_soname() { sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$1" | head -n 1; }
