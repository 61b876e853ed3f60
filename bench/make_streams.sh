#!/usr/bin/env bash
# Writes the benchmark streams of bench/table.sh with twolame, from a
# synthetic music-like signal (three tones with tremolo and vibrato, a bass
# line, pink noise, a chirp; the right channel slightly detuned) made by ffmpeg:
#   twolame-48k_s_384-60s.mp2   48 kHz stereo 384 kbit/s
#   twolame-44k_j_128-60s.mp2   44.1 kHz joint stereo 128 kbit/s
#   twolame-32k_m_48-60s.mp2    32 kHz mono 48 kbit/s
#   twolame-48k_s_384-600s.mp2  the first, 10 minutes long (whole-process figures)
# Usage: bench/make_streams.sh [OUTDIR]   (default /tmp/kavomad2-bench-streams)
# Streams already there are kept.  Needs ffmpeg and twolame (Debian packages).
set -euo pipefail
out=${1:-/tmp/kavomad2-bench-streams}
for t in ffmpeg twolame; do
  command -v $t >/dev/null || { echo "make_streams.sh: $t is missing (apt-get install ffmpeg twolame)" >&2; exit 2; }
done
mkdir -p "$out"
voice() {  # LABEL DETUNE SECONDS RATE
  local l=$1 k=$2 d=$3 r=$4
  echo "sine=f=$(awk "BEGIN{print 220*$k}"):r=$r:d=$d,volume=0.10,tremolo=f=1.3:d=0.5[${l}1];"
  echo "sine=f=$(awk "BEGIN{print 329.63*$k}"):r=$r:d=$d,volume=0.07,vibrato=f=5:d=0.15[${l}2];"
  echo "sine=f=$(awk "BEGIN{print 523.25*$k}"):r=$r:d=$d,volume=0.05,tremolo=f=3.1:d=0.7[${l}3];"
  echo "sine=f=55:r=$r:d=$d,volume=0.18,tremolo=f=2:d=0.9[${l}4];"
  echo "anoisesrc=c=pink:a=0.05:r=$r:d=$d[${l}5];"
  echo "aevalsrc=exprs='0.08*sin(2*PI*(200*mod(t,8)+237.5*mod(t,8)*mod(t,8)))':s=$r:d=$d[${l}6];"
  echo "[${l}1][${l}2][${l}3][${l}4][${l}5][${l}6]amix=inputs=6:normalize=0[${l}];"
}
# name rate channels twolame-mode kbit/s seconds
while read -r name rate ch mode kbps secs; do
  mp2="$out/twolame-$name-${secs}s.mp2"
  [ -s "$mp2" ] && continue
  if [ "$ch" = 2 ]; then
    graph="$(voice L 1.0 "$secs" "$rate")$(voice R 1.003 "$secs" "$rate")[L][R]join=inputs=2:channel_layout=stereo,alimiter=limit=0.85:level=0[out]"
  else
    graph="$(voice M 1.0 "$secs" "$rate")[M]alimiter=limit=0.85:level=0[out]"
  fi
  ffmpeg -hide_banner -nostdin -loglevel error -y -filter_complex "$graph" -map "[out]" -c:a pcm_s16le \
    -ar "$rate" "$out/$name-${secs}s.wav"
  twolame --quiet -m "$mode" -b "$kbps" "$out/$name-${secs}s.wav" "$mp2.tmp"
  mv "$mp2.tmp" "$mp2"
  rm -f "$out/$name-${secs}s.wav"
  echo "wrote $mp2" >&2
done <<'LIST'
48k_s_384 48000 2 s 384 60
44k_j_128 44100 2 j 128 60
32k_m_48 32000 1 m 48 60
48k_s_384 48000 2 s 384 600
LIST
