#!/usr/bin/env bash
# Long files: peak resident memory of `kavomad2 decode -q --raw` and of
# `kavomad2 info` on a generated 1 GB stream, and the time of a seek near its
# end (decode --start) against a full decode.  Not part of the unit tests.
#
#   scripts/long-file-bench.sh BUILD_DIR [STREAM_DIR]
#
# STREAM_DIR holds the streams of shared/bench/make_streams.sh (default
# /tmp/peerbench-streams); two 1 GB files are made in $TMPDIR (default /tmp)
# from one stream each: 48 kHz (constant frame length: seeks are computed)
# and 44.1 kHz (padding: seeks use the frame index).  They are removed at the
# end unless KEEP=1.  The C host loop of kavomad2.h (examples/decode_file.c)
# also runs on the 1 GB file, more than the 256 MiB one call may take: its
# frame count must be the headers'.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [STREAM_DIR]}
streams=${2:-/tmp/peerbench-streams}
cli=$build/tools/kavomad2
tmp=${TMPDIR:-/tmp}
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }

make_gb() {  # SOURCE OUT: SOURCE repeated to at least 1e9 bytes
    local src=$1 out=$2 size
    size=$(stat -c %s "$src")
    : >"$out"
    for _ in $(seq $(( (1000000000 + size - 1) / size ))); do cat "$src" >>"$out"; done
}

measure() {  # NAME FILE
    local name=$1 file=$2 secs
    echo "== $name: $(stat -c %s "$file") bytes"
    /usr/bin/time -f "decode -q --raw: %M KiB peak RSS, %e s" "$cli" decode -q --raw "$file" -o /dev/null
    /usr/bin/time -f "info --frames: %M KiB peak RSS, %e s" "$cli" info --frames "$file" >/dev/null
    /usr/bin/time -f "info --duration: %M KiB peak RSS, %e s" "$cli" info --duration "$file"
    secs=$("$cli" info --duration "$file" | sed 's/^duration \([0-9.]*\) s.*/\1/')
    local at
    at=$(awk -v s="$secs" 'BEGIN { printf "%.3f", s - 60 }')
    /usr/bin/time -f "decode --start $at --duration 10: %M KiB peak RSS, %e s" \
        "$cli" decode -q --raw --start "$at" --duration 10 "$file" -o "$tmp/kavomad2-slice.pcm"
    # the slice is the same bytes of the full decode (stereo: 4 bytes a sample)
    local rate from
    rate=$("$cli" info --duration "$file" | sed 's/.*first frame \([0-9]*\) Hz.*/\1/')
    from=$(awk -v t="$at" -v r="$rate" 'BEGIN { printf "%d", t * r + 0.5 }')
    # (without pipefail: the decode ends on a broken pipe once head has its bytes)
    if (set +o pipefail; "$cli" decode -q --raw "$file" -o - 2>/dev/null | tail -c +$((from * 4 + 1)) |
        head -c $((10 * rate * 4)) | cmp -s - "$tmp/kavomad2-slice.pcm"); then
        echo "slice: the full decode's samples $from to $((from + 10 * rate))"
    else
        echo "slice differs from the full decode" >&2
        exit 1
    fi
    rm -f "$tmp/kavomad2-slice.pcm"
}

a=$tmp/kavomad2-1gb-48k.mp2
b=$tmp/kavomad2-1gb-44k.mp2
make_gb "$streams/ffmpeg-48k_s_384-600s.mp2" "$a"
make_gb "$streams/ffmpeg-44k_s_192-300s.mp2" "$b"
measure "48 kHz 384 kbit/s stereo" "$a"
measure "44.1 kHz 192 kbit/s stereo" "$b"

example=$build/examples/example_decode_file
if [ -x "$example" ]; then
    echo "== C host loop on $(stat -c %s "$a") bytes"
    got=$(/usr/bin/time -f "decode_file: %M KiB peak RSS (the file is held whole), %e s" "$example" "$a" 2>&1 >/dev/null)
    echo "$got"
    frames=$("$cli" info --duration "$a" | sed 's/.*(\([0-9]*\) frames.*/\1/')
    case $got in
        "$frames frames,"*) echo "frames: $frames, as the headers say" ;;
        *) echo "frame count differs from the headers' $frames" >&2; exit 1 ;;
    esac
fi
[ "${KEEP:-0}" = 1 ] || rm -f "$a" "$b"
