#!/usr/bin/env bash
# CI stage: kavomad2.dll and kavomad2x.dll, the 32-bit Windows build (i686
# MinGW-w64, Pentium MMX baseline), tested under Wine (see .ci/lib/windows-stage.sh).
set -euo pipefail
exec bash "$(dirname "$0")/../lib/windows-stage.sh" i686
