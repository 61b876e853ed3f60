#!/usr/bin/env bash
# CI stage: every C and C++ source is laid out as .clang-format says
# (clang-format 14), checked by scripts/check-format.sh.  Last, so that a
# layout fault does not hide the results of the stages that test the code.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh clang-format-14
scripts/check-format.sh
