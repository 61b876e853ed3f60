#!/usr/bin/env bash
# Makes a folder of Layer II test streams with the encoders real users have
# (twolame, ffmpeg's mp2), for the extended decoder and the sweep
# (bench/sweep.py):
#  - twolame at every MPEG-1 and lower sampling rate, every mode, low, middle
#    and high bitrates, with CRC, padding, free format, VBR, psychoacoustic
#    models; on music-like signals, silence and quiet passages (twolame writes
#    scale factor index 63 for silent subbands);
#  - ffmpeg at every rate, mono and stereo, including the bitrate/mode pairs
#    the standard forbids and ffmpeg writes anyway (stereo 32 to 80 kbit/s,
#    mono above 192);
#  - a few with junk between frames and a damaged (truncated) end.
# Layer I has no encoder here: the tests build Layer I frames themselves.
# Names say encoder-rate-mode-bitrate-extra-signal.mp2.
# Usage: make-test-streams.sh OUTDIR [SECONDS]   (default 2 s per stream)
set -euo pipefail
out=${1:?usage: make-test-streams.sh OUTDIR [SECONDS]}
secs=${2:-2}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for tool in sox twolame ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh sox twolame ffmpeg)"; exit 1; }
done

# Signals at rate $1 and channels $2: music (two chirps and noise), silence,
# quiet (noise gated to silence half of the time).
signal() {
  local rate=$1 ch=$2 kind=$3 f="$tmp/$kind-$rate-$ch.wav"
  if [ ! -f "$f" ]; then
    local top=$(( rate * 45 / 100 ))
    case $kind in
      music) sox -n -r "$rate" -c 2 -b 16 "$f.2.wav" synth "$secs" sine 60:"$top" sine 300:"$((top / 2))" \
               synth "$secs" pinknoise mix gain -6 && sox "$f.2.wav" -c "$ch" "$f" && rm "$f.2.wav" ;;
      silence) sox -n -r "$rate" -c "$ch" -b 16 "$f" trim 0 "$secs" ;;
      quiet) sox -n -r "$rate" -c "$ch" -b 16 "$f" synth "$secs" pinknoise synth square amod 1 100 gain -30 ;;
    esac
  fi
  echo "$f"
}

mode_name() { case $1 in s) echo stereo ;; j) echo joint ;; d) echo dual ;; m) echo mono ;; esac; }

n=0
tw() {  # rate mode kbps extra-name signal [twolame options...]
  local rate=$1 mode=$2 kbps=$3 extra=$4 kind=$5; shift 5
  local ch=2; [ "$mode" = m ] && ch=1
  local name="twolame-$rate-$(mode_name "$mode")-$kbps-$extra-$kind.mp2"
  twolame --quiet -m "$mode" -b "$kbps" "$@" "$(signal "$rate" "$ch" "$kind")" "$out/$name"
  n=$((n + 1))
}
ff() {  # rate channels kbps signal
  local rate=$1 ch=$2 kbps=$3 kind=$4
  local mode=stereo; [ "$ch" = 1 ] && mode=mono
  ffmpeg -v error -y -i "$(signal "$rate" "$ch" "$kind")" -c:a mp2 -b:a "${kbps}k" -f mp2 \
    "$out/ffmpeg-$rate-$mode-$kbps-plain-$kind.mp2"
  n=$((n + 1))
}

# twolame, MPEG-1 rates
for rate in 32000 44100 48000; do
  for mode in s j d; do
    for kbps in 64 192 384; do tw "$rate" "$mode" "$kbps" plain music; done
  done
  for kbps in 32 96 192; do tw "$rate" m "$kbps" plain music; done
  tw "$rate" j 128 crc music -p
  tw "$rate" j 128 padding music -d
  tw "$rate" s 256 crc-padding music -p -d
  tw "$rate" s 160 vbr music -V 5
  tw "$rate" j 192 psy0 music -P 0
  tw "$rate" j 192 psy4 music -P 4
  tw "$rate" m 64 downmix music -a
  for kind in silence quiet; do
    tw "$rate" j 128 plain "$kind"
    tw "$rate" m 64 plain "$kind"
  done
  tw "$rate" j 192 free music --freeformat
  tw "$rate" m 96 free music --freeformat
done
# twolame, lower sampling rates (id 0): every bitrate is allowed in every mode
for rate in 16000 22050 24000; do
  for mode in s j d m; do
    for kbps in 8 64 160; do tw "$rate" "$mode" "$kbps" plain music; done
  done
  tw "$rate" j 96 crc music -p
  tw "$rate" j 96 padding music -d
  tw "$rate" s 80 vbr music -V 5
  for kind in silence quiet; do tw "$rate" j 64 plain "$kind"; done
  tw "$rate" j 96 free music --freeformat
done

# ffmpeg: every rate, legal pairs and the forbidden ones it writes
for rate in 32000 44100 48000; do
  for kbps in 32 48 56 80 128 256 384; do ff "$rate" 2 "$kbps" music; done
  for kbps in 64 192 224 256 320 384; do ff "$rate" 1 "$kbps" music; done
  ff "$rate" 2 128 silence
done
for rate in 16000 22050 24000; do
  for kbps in 8 32 64 160; do ff "$rate" 2 "$kbps" music; done
  for kbps in 8 64 160; do ff "$rate" 1 "$kbps" music; done
done

# junk between frames and a cut end: a twolame stream in pieces with random
# bytes (0xFF-rich) between them, and a stream cut in its last frame
src="$out/twolame-44100-joint-192-plain-music.mp2"
if [ -f "$src" ]; then
  head -c 2000 "$src" >"$tmp/a"; tail -c +2001 "$src" >"$tmp/b"
  head -c 300 /dev/urandom | tr '\000-\077' '\377' >"$tmp/junk"
  cat "$tmp/a" "$tmp/junk" "$tmp/b" >"$out/twolame-44100-joint-192-junk-music.mp2"
  size=$(stat -c %s "$src")
  head -c $((size - 200)) "$src" >"$out/twolame-44100-joint-192-cut-music.mp2"
  n=$((n + 2))
fi
echo "$n streams in $out"
