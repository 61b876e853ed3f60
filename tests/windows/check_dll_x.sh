#!/usr/bin/env bash
# Checks the shape of kavomad2x.dll, the extended decoder beside kavomad2.dll:
# the module name, exactly the kavomad2x_* exports of kavomad2x.h (C calling
# convention, undecorated), imports from system DLLs only, and SSE registers
# only in the run-time chosen SSE2/AVX2 kernels (it runs where kavomad2.dll
# runs).
# Usage: check_dll_x.sh OBJDUMP DLL
set -euo pipefail
objdump=$1 dll=$2
fail=0
# shellcheck source=dll_shape.sh
source "$(dirname "$0")/dll_shape.sh"
check_module_shape kavomad2x.dll \
  "kavomad2x_decode kavomad2x_decode_pcm kavomad2x_default_options kavomad2x_default_options_sized kavomad2x_file_close kavomad2x_file_error kavomad2x_file_open kavomad2x_file_read kavomad2x_file_size kavomad2x_find_end_tags kavomad2x_find_payload kavomad2x_id3v2_size kavomad2x_init kavomad2x_measure_free_format kavomad2x_read_header kavomad2x_seek_create kavomad2x_seek_decode_range kavomad2x_seek_decode_range_pcm kavomad2x_seek_destroy kavomad2x_seek_first_frame kavomad2x_seek_get_place kavomad2x_seek_get_stats kavomad2x_seek_next kavomad2x_seek_next_pcm kavomad2x_seek_pcm kavomad2x_seek_pcm_data kavomad2x_seek_read kavomad2x_seek_scan kavomad2x_seek_to kavomad2x_state_size kavomad2x_stream_bytes_fed kavomad2x_stream_create kavomad2x_stream_decode_frame kavomad2x_stream_decode_frame_pcm kavomad2x_stream_default_options kavomad2x_stream_destroy kavomad2x_stream_feed kavomad2x_stream_finish kavomad2x_stream_get_carry kavomad2x_stream_get_stats kavomad2x_stream_next kavomad2x_stream_next_pcm kavomad2x_stream_pcm kavomad2x_stream_pcm_data kavomad2x_stream_reset kavomad2x_stream_set_carry kavomad2x_stream_set_concealment kavomad2x_walk_create kavomad2x_walk_destroy kavomad2x_walk_next "
# xmm and ymm registers only inside the SSE2 and AVX2 kernels, which run only
# on processors that have them (the DLL keeps its symbol table for this)
outside=$("$objdump" -d "$dll" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $2; next }
  /%[xyz]mm/ && fn !~ /_(sse2|avx2|avx512)/ { bad[fn] = 1 }
  END { for (f in bad) print f }')
[[ -z "$outside" ]] || { echo "xmm/ymm/zmm registers outside the SSE2, AVX2 and AVX-512 kernels: $outside"; fail=1; }
echo "exports: $exports"
echo "imports: $imports"
echo "size: $(stat -c %s "$dll") bytes"
exit $fail
