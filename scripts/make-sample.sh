#!/usr/bin/env bash
# How samples/sample.mp2 was made (run once; the result is committed, so
# neither sox nor twolame is a build dependency): three seconds of a
# synthesized signal, a 220-880 Hz sweep on the left and a 330 Hz tone with a
# 660 Hz overtone on the right, 44.1 kHz stereo, encoded as MPEG-1 Layer II at
# 128 kbit/s with CRC protection and padding by Debian's twolame.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh sox twolame
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp/signal.wav" synth 3 sine 220-880 sine 330 \
    synth 3 sine amod 660 0.4 fade 0.05 3 0.3 gain -6
twolame --quiet -b 128 -m s -p -d "$tmp/signal.wav" samples/sample.mp2
ls -l samples/sample.mp2
