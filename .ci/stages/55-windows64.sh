#!/usr/bin/env bash
# CI stage: the 64-bit Windows build (x86_64 MinGW-w64): the DLLs, the tool and
# the examples, tested under wine64 (see .ci/lib/windows-stage.sh).
set -euo pipefail
exec bash "$(dirname "$0")/../lib/windows-stage.sh" x86_64
