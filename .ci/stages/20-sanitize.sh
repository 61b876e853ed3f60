#!/usr/bin/env bash
# CI stage: the whole project built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own, once with clang 14
# and once with the default compiler (GCC 12), and every test run in both.
# Any sanitizer finding fails the test that triggers it: UBSan is built not to
# recover, ASan and LeakSanitizer stop the process.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
# (GStreamer and ffmpeg: the plugin is built and tested here too, instrumented)
scripts/install-deps.sh clang-14 libclang-rt-14-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev \
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad ffmpeg twolame sox

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# sanitized BUILD_DIR CC CXX: configure, build, check the instrumentation, run every test.
sanitized() {
  local build=$1 cc=$2 cxx=$3 begin
  begin=$(date +%s)
  CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVOMAD2_SANITIZE=ON -DKAVOMAD2_BUILD_TESTS=ON -DKAVOMAD2_BUILD_TOOLS=ON -DKAVOMAD2_WERROR=ON
  cmake --build "$build" -j "$(nproc)"

  # The instrumentation must really be in every binary the project builds, and
  # the undefined-behaviour checks must be the aborting kind.
  local status=0 f syms lib recoverable
  while IFS= read -r f; do
    syms=$( (nm -D "$f"; nm "$f") 2>/dev/null || true)
    grep -q '__asan_init' <<<"$syms" || { echo "not instrumented with ASan: $f"; status=1; }
  done < <(find "$build" -type f \( -name '*.so*' -o -perm -u+x \) ! -path '*/CMakeFiles/*' \
             -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
  lib="$build/src/libkavomad2.a"
  syms=$(nm "$lib")
  grep -q '__ubsan_handle_[a-z0-9_]*_abort$' <<<"$syms" || { echo "no UBSan checks in $lib"; status=1; }
  # (unreachable and missing-return checks always stop: they have no _abort form)
  recoverable=$(grep -E ' U __ubsan_handle_[a-z0-9_]+$' <<<"$syms" | grep -vE '_abort$|builtin_unreachable|missing_return' || true)
  [ -z "$recoverable" ] || { echo "recoverable UBSan checks in $lib: $recoverable"; status=1; }
  [ "$status" -eq 0 ] || exit "$status"

  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
  echo "sanitize stage, $cxx: $(( $(date +%s) - begin )) s"
}

sanitized build-sanitize clang-14 clang++-14
sanitized build-sanitize-gcc gcc g++
echo "sanitize stage: $(( $(date +%s) - start )) s"
