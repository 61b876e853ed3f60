#!/bin/sh
# The C host loop of kavomad2.h (examples/decode_file.c): junk before a bad
# header is read once (the calls stay about one per frame, where stepping
# from the entry made them one per junk byte), and a free-format stream is
# decoded once per frame; the PCM equals the CLI's (--contract).
#   host_loop_test.sh EXAMPLE CLI VECTORS_DIR
set -eu
example=$1 cli=$2 vectors=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check() {  # NAME FILE REFERENCE MAX_CALLS
    "$example" "$2" >"$tmp/got.pcm" 2>"$tmp/err"
    calls=$(sed -n 's/.* frames, \([0-9]*\) calls/\1/p' "$tmp/err")
    [ "$3" = - ] || cmp -s "$tmp/got.pcm" "$3" || { echo "$1: the PCM differs from the CLI's" >&2; exit 1; }
    [ "$calls" -le "$4" ] || { echo "$1: $calls calls, more than $4" >&2; exit 1; }
    echo "$1: $(cat "$tmp/err")"
}

# 400 KB of zeros and a header the library rejects (id 0) before a stream
stream=$vectors/iso/l2-fl12.bit
head -c 400000 /dev/zero >"$tmp/junk.mp2"
printf '\377\360\000\000' >>"$tmp/junk.mp2"
cat "$stream" >>"$tmp/junk.mp2"
"$cli" decode --contract -q --raw "$stream" -o "$tmp/ref.pcm"
frames=$(($(wc -c <"$tmp/ref.pcm") / 4608))
check junk "$tmp/junk.mp2" "$tmp/ref.pcm" $((frames + 2))

# (the CLI decodes free format through the extended decoder, which takes the
# allocation table from the bitrate the length implies, the contract from
# bitrate index 0: the PCM is not compared, only the calls)
ff=$vectors/extra/l2-nonstandard-free_format.bit
if [ -f "$ff" ]; then
    "$cli" decode --contract -q --raw "$ff" -o "$tmp/ff.pcm"
    frames=$(($(wc -c <"$tmp/ff.pcm") / 4608))
    # one call per frame, and one per header the stream's junk holds
    check free-format "$ff" - $((frames + 16))
fi
