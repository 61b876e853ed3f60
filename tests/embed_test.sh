#!/usr/bin/env bash
# Configures and builds tests/embed/, a project that add_subdirectory()s
# kavomad2 with none of its options set, and checks that it gets what a
# consumer expects: the library and its own program built and nothing else (no
# test, tool, example or benchmark target), no build type forced on it, no
# -Werror, the version header matching the project's version, and a program
# that decodes the sample.
# Usage: embed_test.sh SOURCE_DIR VERSION [CMAKE_ARGS...]
set -euo pipefail
src=$1 version=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build
cmake -S "$src/tests/embed" -B "$build" -DKAVOMAD2_SOURCE_DIR="$src" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$tmp/configure.log"
status=0
fail() { echo "FAIL: $*"; status=1; }

# The parent's build type stays its own (empty); no test was registered.
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$build/CMakeCache.txt" || fail "kavomad2 set the build type: $(grep '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt")"
for opt in TESTS TOOLS EXAMPLES BENCH FUZZ; do
  grep -q "^KAVOMAD2_BUILD_$opt:BOOL=OFF$" "$build/CMakeCache.txt" || fail "KAVOMAD2_BUILD_$opt is not OFF by default"
done
[ ! -e "$build/kavomad2/CTestTestfile.cmake" ] || fail "kavomad2 registered tests in the parent's build"

# The targets of the build: kavomad2's libraries, the contract's and the
# extended one (and the object library and interface targets behind them),
# and the parent's program.
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' | sort)
allowed='^(all|clean|depend|edit_cache|rebuild_cache|install|install/local|install/strip|list_install_components|kavomad2|kavomad2_static|kavomad2x|kavomad2x_static|kavomad2_objects|embedding_program|.*\.(o|i|s|obj))$'
unexpected=$(grep -vE "$allowed" <<<"$targets" || true)
[ -z "$unexpected" ] || fail "targets a consumer did not ask for: $(tr '\n' ' ' <<<"$unexpected")"

cmake --build "$build" -j 2 >"$tmp/build.log" || { tail -n 40 "$tmp/build.log"; exit 1; }
# Only the parent's program is an executable.
programs=$(find "$build" -type f -perm -u+x ! -path '*/CMakeFiles/*' ! -name '*.so*' ! -name '*.sh' -printf '%P\n' | sort)
[ "$programs" = "embedding_program" ] || fail "programs built: $(tr '\n' ' ' <<<"$programs")"
grep -q -- '-Werror' "$build/compile_commands.json" && fail "kavomad2 compiles with -Werror in a consumer's build"

out=$("$build/embedding_program" "$src/samples/sample.mp2")
echo "$out"
grep -qx "kavomad2 $version" <<<"$out" || fail "kavomad2_version.h does not say $version"
grep -qx '115 frames' <<<"$out" || fail "the sample did not decode to 115 frames"
[ "$status" -eq 0 ] && echo "embed test passed"
exit "$status"
