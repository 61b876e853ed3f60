#!/usr/bin/env bash
# Remakes the small encoder-made fixtures of tests/streams (twolame 0.4.0,
# Debian 12) from synthetic signals: a few frames each, no CRC (but one).
#  - the sources of the free-format rewrites (extended_test): 48 kHz stereo
#    192 and 384 kbit/s, 44.1 kHz stereo 256 (padded frames, -d), 32 kHz dual
#    channel 320;
#  - scale factor index 63 (quiet passages), the lower sampling rates
#    (24 kHz joint stereo 96 kbit/s), free format (48 kHz, 192 kbit/s).
# Their PCM hashes are in expected.txt (tests/extended_test.cpp prints new
# ones when a fixture changes); accuracy against mpg123 in README.md.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
music() {  # rate seconds -> wav (two chirps and pink noise, stereo)
  sox -n -r "$1" -c 2 -b 16 "$tmp/m$1.wav" synth "$2" sine 60:$(( $1 * 45 / 100 )) sine 300:$(( $1 / 5 )) \
    synth "$2" pinknoise mix gain -6
  echo "$tmp/m$1.wav"
}
twolame --quiet -m s -b 192 "$(music 48000 0.1)" twolame-48000-stereo-192.mp2
twolame --quiet -m s -b 384 "$(music 48000 0.1)" twolame-48000-stereo-384.mp2
twolame --quiet -m s -b 256 -d "$(music 44100 0.1)" twolame-44100-stereo-256.mp2
twolame --quiet -m d -b 320 "$(music 32000 0.15)" twolame-32000-dual-320.mp2
sox -n -r 32000 -c 1 -b 16 "$tmp/q.wav" synth 0.4 pinknoise synth square amod 5 100 gain -30
twolame --quiet -m m -b 64 "$tmp/q.wav" twolame-32000-mono-64-scf63.mp2
twolame --quiet -m j -b 96 "$(music 24000 0.3)" twolame-24000-joint-96-lsf.mp2
twolame --quiet -m j -b 192 --freeformat "$(music 48000 0.15)" twolame-48000-joint-192-free.mp2
# longer streams for the kept timeline (headers destroyed in the test) and the
# CRC policy (-p: every frame protected, -d: padded; frames damaged in the test)
twolame --quiet -m s -b 192 "$(music 48000 1)" twolame-48000-stereo-192-long.mp2
twolame --quiet -p -d -m j -b 128 "$(music 44100 0.6)" twolame-44100-joint-128-crc.mp2
ls -l *.mp2
