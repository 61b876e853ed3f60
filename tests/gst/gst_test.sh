#!/usr/bin/env bash
# The GStreamer plugin's tests, one case per call:
#   gst_test.sh CASE
# with the environment CTest gives: KAVOMAD2_CLI (the tool), GST_PROBE (the
# pipeline probe), VECTORS (the conformance vectors folder), WORK (a scratch
# folder of this case), GST_PLUGIN_PATH / GST_REGISTRY (the build tree's
# plugin, a private registry) and, in sanitizer builds, KAVOMAD2_GST_PRELOAD
# (the sanitizer runtime for the uninstrumented gst-launch-1.0).
# A case passes when it prints nothing to standard error and exits 0; it
# exits 77 (skipped) when something it needs is missing.
set -euo pipefail
case_name=$1
mkdir -p "$WORK"
cd "$WORK"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# gst-launch-1.0 and gst-inspect-1.0, with the sanitizer runtime when the
# plugin is instrumented (GStreamer's own leaks are not ours to report).
gst() {
  local tool=$1; shift
  if [ -n "${KAVOMAD2_GST_PRELOAD:-}" ]; then
    LD_PRELOAD="$KAVOMAD2_GST_PRELOAD" ASAN_OPTIONS=detect_leaks=0 "$tool" "$@"
  else
    "$tool" "$@"
  fi
}

# kavomad2 decode --raw IN OUT [options]
cli_raw() { "$KAVOMAD2_CLI" decode -q --raw "$1" -o "$2" "${@:3}"; }

# The reference for what only the extended decoder decodes (lower rates,
# tolerated faults): the tool decodes through the same extended interface.
extended_raw() { cli_raw "$1" "$2"; }

# filesrc ! [DEMUX !] mpegaudioparse ! kavomad2dec [PROPS] ! CAPS ! filesink,
# as gst-launch-1.0 runs it; stderr and the messages go to launch.log.  CAPS
# is audio/x-raw,format=$FORMAT (S16LE unless set; "none": no caps filter).
launch_decode() {
  local in=$1 out=$2 demux=$3; shift 3
  local chain="filesrc location=$in !" caps="audio/x-raw,format=${FORMAT:-S16LE} !"
  [ -n "$demux" ] && chain="$chain $demux !"
  [ "${FORMAT:-}" = none ] && caps=""
  # shellcheck disable=SC2086
  gst gst-launch-1.0 $chain mpegaudioparse ! kavomad2dec "$@" ! $caps filesink location="$out" >launch.log 2>&1 ||
    { cat launch.log >&2; return 1; }
}

# The decoder's output as 16-bit samples, for the pipelines of the probe.
S16="audio/x-raw,format=S16LE"

# A sine tone encoded by ffmpeg: sine.sh OUT SECONDS RATE CHANNELS KBPS [FORMAT]
ffmpeg_sine() {
  command -v ffmpeg >/dev/null || skip "ffmpeg is not installed"
  local out=$1 secs=$2 rate=$3 ch=$4 kbps=$5 fmt=${6:-mp2}
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=$secs:sample_rate=$rate" \
    -af "volume=0.5" -ac "$ch" -c:a mp2 -b:a "${kbps}k" -f "$fmt" "$out"
}

same_pcm() {  # same_pcm EXPECTED ACTUAL WHAT
  [ -s "$1" ] || fail "$3: the reference is empty"
  cmp -s "$1" "$2" || fail "$3: PCM differs ($(stat -c %s "$1") bytes expected, $(stat -c %s "$2") bytes)"
}

case "$case_name" in
  inspect)
    gst gst-inspect-1.0 kavomad2dec >inspect.txt || fail "gst-inspect-1.0 does not find kavomad2dec"
    grep -q "Rank *primary + 1 (257)" inspect.txt || fail "rank: $(grep Rank inspect.txt)"
    grep -q "layer: \[ 1, 2 \]" inspect.txt || fail "sink caps without layer [1, 2]"
    # the source formats, in the order they are preferred
    grep -q "format: { (string)F32LE, (string)S32LE, (string)S24LE, (string)S16LE }" inspect.txt ||
      fail "source caps: $(grep "format:" inspect.txt)"
    for p in crc concealment precise mono; do grep -q "^  $p " inspect.txt || fail "no property $p"; done
    # every other Layer I/II decoder here ranks below it
    for other in avdec_mp2float avdec_mp2 avdec_mp1float mpg123audiodec; do
      gst gst-inspect-1.0 "$other" >other.txt 2>/dev/null || continue
      rank=$(sed -n 's/.*Rank .*(\([0-9]*\)).*/\1/p' other.txt)
      [ "${rank:-0}" -lt 257 ] || fail "$other ranks $rank"
    done
    ;;

  layer1 | layer2)
    n=0
    for bit in "$VECTORS"/iso/l${case_name#layer}-*.bit; do
      [ -e "$bit" ] || skip "no conformance vectors in $VECTORS/iso"
      name=$(basename "$bit" .bit)
      cli_raw "$bit" "$name.ref"
      launch_decode "$bit" "$name.pcm" ""
      same_pcm "$name.ref" "$name.pcm" "$name"
      n=$((n + 1))
    done
    echo "$n streams equal to kavomad2 decode --raw"
    ;;

  containers)
    # MPEG-TS and MPEG-PS (VOB) from ffmpeg; the reference is the elementary
    # stream ffmpeg copies out of each, decoded by the tool
    ffmpeg_sine tone.ts 4 48000 2 192 mpegts
    ffmpeg_sine tone.vob 4 44100 2 224 vob
    for c in ts:tsdemux vob:mpegpsdemux; do
      ext=${c%%:*} demux=${c#*:}
      ffmpeg -nostdin -loglevel error -y -i "tone.$ext" -c:a copy -f mp2 "tone-$ext.mp2"
      cli_raw "tone-$ext.mp2" "tone-$ext.ref"
      launch_decode "tone.$ext" "tone-$ext.pcm" "$demux"
      same_pcm "tone-$ext.ref" "tone-$ext.pcm" "$demux"
    done
    ;;

  decodebin)
    # decodebin chooses the element on its own, for a bare stream and in a container
    ffmpeg_sine tone.mp2 2 32000 1 64
    ffmpeg_sine tone.ts 2 48000 2 192 mpegts
    ffmpeg_sine lower.mp2 2 24000 2 64
    for f in tone.mp2 tone.ts lower.mp2; do
      "$GST_PROBE" --expect kavomad2dec \
        "filesrc location=$f ! decodebin ! audio/x-raw,format=F32LE ! appsink name=out" "$f.pcm" >probe.txt ||
        fail "$f: $(cat probe.txt)"
      ! grep -Eq "elements.* (avdec_|mpg123)" probe.txt || fail "$f: another decoder in $(grep elements probe.txt)"
      grep -qx "gaps 0" probe.txt || fail "$f: timestamps not continuous: $(cat probe.txt)"
    done
    ffmpeg -nostdin -loglevel error -y -i tone.ts -c:a copy -f mp2 tone-ts.mp2
    # (inside decodebin the element is not linked yet at the first frame: F32LE,
    # as avdec_mp2float gives; audioconvert after decodebin makes the others)
    cli_raw tone-ts.mp2 tone-ts.ref --format=f32
    same_pcm tone-ts.ref tone.ts.pcm "decodebin on MPEG-TS"
    # the user's way out: GST_PLUGIN_FEATURE_RANK
    GST_PLUGIN_FEATURE_RANK=kavomad2dec:NONE "$GST_PROBE" \
      "filesrc location=tone.mp2 ! decodebin ! appsink name=out" none.pcm >probe.txt 2>&1 || true
    ! grep -q "elements.* kavomad2dec" probe.txt || fail "rank NONE: still chosen: $(cat probe.txt)"
    ;;

  seek)
    # A flushing seek: the frames after it (the parser starts a few frames
    # early, the decoder clips them to the segment) equal a fresh decode of
    # the stream from the first frame the decoder got after the seek.  The
    # seek back to 0 after the preroll shows the reset (nothing is clipped
    # there: a decoder that kept its history would differ in the first frame).
    ffmpeg_sine tone.mp2 6 48000 2 192
    cli_raw tone.mp2 full.ref
    for target in 2.5 4.008 0; do
      "$GST_PROBE" --seek "$target" \
        "filesrc location=tone.mp2 ! mpegaudioparse ! kavomad2dec name=dec ! $S16 ! appsink name=out" seek.pcm >probe.txt ||
        fail "seek to $target: $(cat probe.txt)"
      grep -qx "gaps 0" probe.txt || fail "seek to $target: timestamps not continuous: $(cat probe.txt)"
      offset=$(sed -n 's/^seek-offset //p' probe.txt)
      [ -n "$offset" ] || fail "seek to $target: no offset"
      [ $((offset % 576)) -eq 0 ] || fail "seek to $target: first frame at byte $offset, not a frame boundary"
      tail -c +$((offset + 1)) tone.mp2 >rest.mp2
      cli_raw rest.mp2 rest.ref
      got=$(stat -c %s seek.pcm)
      # what is left after the target, in bytes of 16-bit stereo at 48 kHz
      want=$(( $(stat -c %s full.ref) - $(awk -v t="$target" 'BEGIN { printf "%d", t * 48000 + 0.5 }') * 4 ))
      [ "$got" -eq "$want" ] || fail "seek to $target: $got bytes after the seek, $want expected"
      tail -c "$got" rest.ref | cmp -s - seek.pcm || fail "seek to $target: PCM differs from a fresh decode at byte $offset"
    done
    ;;

  damaged)
    # plays through with warnings, never an error
    # CRC mismatches (check words of frames 10, 11 and 30 of a protected
    # stream altered) concealed as the tool conceals them, both ways
    src=$VECTORS/iso/l2-fl12.bit  # 576-byte frames, all protected
    [ -e "$src" ] || skip "no conformance vectors in $VECTORS/iso"
    cp "$src" crc.bit
    for frame in 10 11 30; do
      at=$((frame * 576 + 4))
      byte=$(od -An -tu1 -j "$at" -N1 crc.bit | tr -d ' ')
      printf "\\$(printf %03o $((byte ^ 0x5A)))" | dd of=crc.bit bs=1 seek="$at" conv=notrunc status=none
    done
    for how in repeat silence; do
      cli_raw crc.bit "crc-$how.ref" "--conceal=$how" 2>/dev/null
      launch_decode crc.bit "crc-$how.pcm" "" concealment=$how
      [ "$(grep -c "WARNING: from element .*kavomad2dec.*CRC mismatch" launch.log)" -eq 3 ] ||
        fail "not three CRC warnings ($how): $(cat launch.log)"
      same_pcm "crc-$how.ref" "crc-$how.pcm" "concealment=$how"
    done
    cmp -s crc-repeat.pcm crc-silence.pcm && fail "concealment=repeat and silence give the same PCM"
    cli_raw "$src" clean.ref
    cmp -s crc-repeat.pcm clean.ref && fail "no frame was concealed"
    # crc=ignore: only the check words were altered, so the frames decode as
    # in the original stream
    launch_decode crc.bit crc-ignore.pcm "" crc=ignore
    ! grep -q "WARNING" launch.log || fail "crc=ignore: $(cat launch.log)"
    same_pcm clean.ref crc-ignore.pcm "crc=ignore"
    # a stream with free-format frames, faults and CRC mismatches throughout
    # (stale words: decoded unchecked, with a warning): at least what the
    # tool decodes (the extended decoder takes more of it)
    stream=$VECTORS/extra/l2-nonstandard-free_format.bit
    if [ -e "$stream" ]; then
      cli_raw "$stream" ff.ref 2>/dev/null
      launch_decode "$stream" ff.pcm ""
      grep -q "WARNING: from element .*kavomad2dec" launch.log || fail "free format: no warning"
      [ "$(stat -c %s ff.pcm)" -ge "$(stat -c %s ff.ref)" ] || fail "free format with faults: less PCM than the tool"
    fi
    # Frames of unprotected Layer I and Layer II streams with their side
    # information overwritten by 0xFF: Layer I allocation 15 is rejected (a
    # warning each, no PCM: as the tool does), Layer II scale factor index 63
    # decodes as silence (a tolerated fault, no warning).  Those Layer II
    # frames claim more bits than they hold: the element decodes them from
    # their own bytes (zero bits beyond), a whole-file decoder from the next
    # frame's, so only the PCM before them and the length are compared.
    for src in "$VECTORS"/iso/l1-fl8.bit "$VECTORS"/iso/l2-fl13.bit; do
      name=$(basename "$src" .bit)
      cp "$src" "$name-damaged.bit"
      for frame in 5 20 21; do
        at=$("$KAVOMAD2_CLI" info --frames "$src" | awk -v n=$((frame + 2)) 'NR == n { print $1 }')
        head -c 24 /dev/zero | tr '\0' '\377' | dd of="$name-damaged.bit" bs=1 seek=$((at + 4)) conv=notrunc status=none
      done
      "$GST_PROBE" "filesrc location=$name-damaged.bit ! mpegaudioparse ! kavomad2dec ! $S16 ! appsink name=out" \
        "$name-damaged.pcm" >probe.txt 2>probe.err || fail "$name: $(cat probe.txt probe.err)"
      warnings=$(grep -c "warning from kavomad2dec.*frame concealed" probe.err || true)
      if [ "$name" = l1-fl8 ]; then
        [ "$warnings" -eq 3 ] || fail "$name: not three warnings from the decoder: $(cat probe.err)"
        cli_raw "$name-damaged.bit" "$name-damaged.ref" 2>/dev/null
      else
        [ "$warnings" -eq 0 ] || fail "$name: warnings from the decoder: $(cat probe.err)"
        extended_raw "$name-damaged.bit" "$name-damaged.ref"
        [ "$(stat -c %s "$name-damaged.ref")" -eq "$(stat -c %s "$name-damaged.pcm")" ] || fail "$name: length"
        cmp -s -n $((5 * 1152 * 2)) "$name-damaged.ref" "$name-damaged.pcm" || fail "$name: PCM before the damage"
        continue
      fi
      same_pcm "$name-damaged.ref" "$name-damaged.pcm" "$name damaged"
    done
    ;;

  extended)
    # What only the extended decoder takes: the lower sampling rates (ffmpeg,
    # and a 24 kHz stream of the extra vectors), scale factor index 63
    # (twolame writes it for silent subbands), free format above the
    # standard's bitrates (twolame), bitrate/mode pairs the standard forbids
    # (ffmpeg writes stereo at 56 kbit/s)
    command -v twolame >/dev/null || skip "twolame is not installed"
    command -v sox >/dev/null || skip "sox is not installed"
    ffmpeg_sine lsf16.mp2 2 16000 1 32
    ffmpeg_sine lsf22.mp2 2 22050 2 64
    ffmpeg_sine lsf24.mp2 2 24000 2 96
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" \
      -af "volume=0.5" -ac 2 -c:a pcm_s16le tone.wav
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "anullsrc=r=48000:cl=stereo" -t 1 -c:a pcm_s16le silence.wav
    sox tone.wav silence.wav tone.wav gaps.wav
    twolame --quiet -b 192 gaps.wav scf63.mp2
    twolame --quiet --freeformat -b 384 gaps.wav free384.mp2
    ffmpeg -nostdin -loglevel error -y -i gaps.wav -c:a mp2 -b:a 56k -ac 2 pair56.mp2
    streams="lsf16.mp2 lsf22.mp2 lsf24.mp2 scf63.mp2 free384.mp2 pair56.mp2"
    [ -e "$VECTORS/extra/l2-test32.bit" ] && cp "$VECTORS/extra/l2-test32.bit" test32.bit && streams="$streams test32.bit"
    for f in $streams; do
      extended_raw "$f" "$f.ref"
      GST_DEBUG=kavomad2dec:4 launch_decode "$f" "$f.pcm" ""
      same_pcm "$f.ref" "$f.pcm" "$f"
      case $f in lsf* | test32*) want="lower sampling rate" ;; scf63*) want="scale factor index 63" ;;
        free*) want="free format" ;; pair*) want="bitrate not allowed" ;; esac
      grep -q "tolerated faults.*$want" launch.log || fail "$f: no $want among the tolerated faults"
    done
    ;;

  format-change)
    # 48 kHz then 44.1 kHz: the source caps follow; the PCM is the tool's
    # (which writes other rates as they are)
    ffmpeg_sine a.mp2 1 48000 2 192
    ffmpeg_sine b.mp2 1 44100 2 192
    ffmpeg_sine c.mp2 1 44100 1 96
    cat a.mp2 b.mp2 >ab.mp2
    # the tool resamples later rates; the element renegotiates instead, so the
    # reference is a's PCM followed by b's, where b's first frame (its synthesis
    # history still holds a's end) is left out of the comparison
    cli_raw a.mp2 a.ref --precise 2>/dev/null
    cli_raw b.mp2 b.ref --precise 2>/dev/null
    "$GST_PROBE" "filesrc location=ab.mp2 ! mpegaudioparse ! kavomad2dec ! $S16 ! appsink name=out" ab.pcm >probe.txt ||
      fail "rate change: $(cat probe.txt)"
    [ "$(grep -c '^caps' probe.txt)" -eq 2 ] || fail "rate change: $(grep '^caps' probe.txt)"
    grep '^caps' probe.txt | head -n 1 | grep -q "rate=(int)48000" || fail "rate change: first caps"
    grep '^caps' probe.txt | tail -n 1 | grep -q "rate=(int)44100" || fail "rate change: second caps"
    a_bytes=$(stat -c %s a.ref) b_bytes=$(stat -c %s b.ref) frame_bytes=$((1152 * 2 * 2))
    [ "$(stat -c %s ab.pcm)" -eq $((a_bytes + b_bytes)) ] || fail "rate change: length"
    cmp -s -n "$a_bytes" a.ref ab.pcm || fail "rate change: PCM at the first rate"
    cmp -s -i "$frame_bytes:$((a_bytes + frame_bytes))" b.ref ab.pcm || fail "rate change: PCM at the second rate"
    # stereo then mono: the channel count follows
    cat b.mp2 c.mp2 >bc.mp2
    "$GST_PROBE" "filesrc location=bc.mp2 ! mpegaudioparse ! kavomad2dec ! $S16 ! appsink name=out" bc.pcm >probe.txt ||
      fail "channel change: $(cat probe.txt)"
    grep '^caps' probe.txt | tail -n 1 | grep -q "channels=(int)1" || fail "channel change: $(grep '^caps' probe.txt)"
    ;;

  bare)
    # filesrc ! kavomad2dec, no parser: the library frames the stream as the
    # tool does, so the PCM is the tool's (junk before and between frames,
    # free format, CRC mismatches concealed, a rate change renegotiated), the
    # timestamps come from the samples from 0, and the end is not lost
    [ -e "$VECTORS/iso/l2-fl12.bit" ] || skip "no conformance vectors in $VECTORS/iso"
    cp "$VECTORS/iso/l2-fl12.bit" crc.bit
    for frame in 0 1 20; do
      at=$((frame * 576 + 6))
      printf '\252' | dd of=crc.bit bs=1 seek="$at" conv=notrunc status=none
    done
    { head -c 1000 /dev/urandom; cat "$VECTORS/iso/l1-fl2.bit"; printf '\377\373junk'; cat "$VECTORS/iso/l1-fl6.bit"; } >junk.bit
    streams="crc.bit junk.bit"
    for bit in "$VECTORS"/iso/*.bit; do cp "$bit" .; streams="$streams $(basename "$bit")"; done
    stream=$VECTORS/extra/l2-nonstandard-free_format.bit
    [ -e "$stream" ] && cp "$stream" free.bit && streams="$streams free.bit"
    for f in $streams; do
      cli_raw "$f" "$f.ref" 2>/dev/null
      for fpb in 1 4; do
        "$GST_PROBE" "filesrc location=$f blocksize=1500 ! kavomad2dec frames-per-buffer=$fpb ! $S16 ! appsink name=out" \
          "$f.pcm" >probe.txt 2>probe.err || fail "$f: $(cat probe.txt probe.err)"
        same_pcm "$f.ref" "$f.pcm" "$f (bare, frames-per-buffer=$fpb)"
        grep -qx "gaps 0" probe.txt || fail "$f: timestamps not continuous: $(cat probe.txt)"
        grep -qx "first-pts 0" probe.txt || fail "$f: the first buffer not at 0: $(cat probe.txt)"
      done
    done
    # the wide formats through the frame batching, the frames held for the
    # CRC judgement (crc.bit: damaged, free.bit: stale words) and the
    # resynchronisation: the tool's bytes of that format
    for f in crc.bit junk.bit free.bit l2-fl16.bit; do
      [ -e "$f" ] || continue
      for c in F32LE:f32 S32LE:s32 S24LE:s24; do
        caps=${c%%:*} format=${c#*:}
        cli_raw "$f" "$f.$format.ref" --format="$format" 2>/dev/null
        "$GST_PROBE" "filesrc location=$f blocksize=1500 ! kavomad2dec frames-per-buffer=4 ! audio/x-raw,format=$caps ! appsink name=out" \
          "$f.$format.pcm" >probe.txt 2>probe.err || fail "$f $caps: $(cat probe.txt probe.err)"
        same_pcm "$f.$format.ref" "$f.$format.pcm" "$f (bare, frames-per-buffer=4, $caps)"
        grep -qx "gaps 0" probe.txt || fail "$f $caps: timestamps not continuous: $(cat probe.txt)"
      done
    done
    # a rate change: the caps follow, as with a parser
    ffmpeg_sine a.mp2 1 48000 2 192
    ffmpeg_sine b.mp2 1 44100 2 192
    cat a.mp2 b.mp2 >ab.mp2
    "$GST_PROBE" "filesrc location=ab.mp2 ! mpegaudioparse ! kavomad2dec ! $S16 ! appsink name=out" parsed.pcm >parsed.txt ||
      fail "rate change, parsed: $(cat parsed.txt)"
    "$GST_PROBE" "filesrc location=ab.mp2 ! kavomad2dec ! $S16 ! appsink name=out" bare.pcm >probe.txt ||
      fail "rate change, bare: $(cat probe.txt)"
    [ "$(grep -c '^caps' probe.txt)" -eq 2 ] || fail "rate change: $(grep '^caps' probe.txt)"
    same_pcm parsed.pcm bare.pcm "rate change (bare against parsed)"
    # typefind's caps (parsed=false) are taken too
    "$GST_PROBE" "filesrc location=l2-fl16.bit ! typefind ! kavomad2dec ! $S16 ! appsink name=out" tf.pcm >probe.txt ||
      fail "after typefind: $(cat probe.txt)"
    same_pcm l2-fl16.bit.ref tf.pcm "after typefind"
    ;;

  frames-per-buffer)
    # several frames per output buffer, parsed or bare: the same PCM and
    # continuous timestamps, buffers of N frames (fewer at the end)
    [ -e "$VECTORS/iso/l2-fl16.bit" ] || skip "no conformance vectors in $VECTORS/iso"
    src=$VECTORS/iso/l2-fl16.bit
    cli_raw "$src" ref.pcm
    frames=$(( $(stat -c %s ref.pcm) / (1152 * 4) ))
    for parser in "mpegaudioparse !" ""; do
      for fpb in 1 3 16; do
        "$GST_PROBE" "filesrc location=$src ! $parser kavomad2dec frames-per-buffer=$fpb ! $S16 ! appsink name=out" \
          out.pcm >probe.txt || fail "$parser $fpb: $(cat probe.txt)"
        same_pcm ref.pcm out.pcm "frames-per-buffer=$fpb ${parser:-bare}"
        grep -qx "gaps 0" probe.txt || fail "$fpb: timestamps not continuous: $(cat probe.txt)"
        grep -qx "max-samples $((fpb * 1152))" probe.txt || fail "$fpb: $(grep max-samples probe.txt)"
        grep -qx "buffers $(((frames + fpb - 1) / fpb))" probe.txt || fail "$fpb: $(grep buffers probe.txt)"
      done
    done
    # a seek: the frames held are dropped with the flush, and the PCM after
    # it is a fresh decode's
    ffmpeg_sine tone.mp2 4 48000 2 192
    cli_raw tone.mp2 full.ref
    "$GST_PROBE" --seek 2.5 \
      "filesrc location=tone.mp2 ! mpegaudioparse ! kavomad2dec name=dec frames-per-buffer=5 ! $S16 ! appsink name=out" \
      seek.pcm >probe.txt || fail "seek: $(cat probe.txt)"
    grep -qx "gaps 0" probe.txt || fail "seek: timestamps not continuous: $(cat probe.txt)"
    offset=$(sed -n 's/^seek-offset //p' probe.txt)
    tail -c +$((offset + 1)) tone.mp2 >rest.mp2
    cli_raw rest.mp2 rest.ref
    # (the decoder clips the frames before the target: the end must agree)
    n=$(stat -c %s seek.pcm)
    [ "$n" -gt 0 ] || fail "seek: no PCM"
    cmp -s <(tail -c "$n" rest.ref) seek.pcm || fail "seek: the PCM after it is not a fresh decode's"
    ;;

  formats)
    # each source format chosen by a caps filter gives the tool's raw bytes
    # of that format; without a filter (filesink, audioconvert) F32LE
    streams="l1-fl8 l2-fl12 l2-fl13"  # Layer I stereo, Layer II stereo and mono
    for name in $streams; do
      bit=$VECTORS/iso/$name.bit
      [ -e "$bit" ] || skip "no conformance vectors in $VECTORS/iso"
      for f in F32LE:f32 S32LE:s32 S24LE:s24 S16LE:s16; do
        caps=${f%%:*} format=${f#*:}
        cli_raw "$bit" "$name-$format.ref" --format="$format"
        FORMAT=$caps launch_decode "$bit" "$name-$format.pcm" ""
        same_pcm "$name-$format.ref" "$name-$format.pcm" "$name $caps"
      done
      FORMAT=none launch_decode "$bit" "$name-any.pcm" ""
      same_pcm "$name-f32.ref" "$name-any.pcm" "$name without a caps filter"
    done
    bit=$VECTORS/iso/l2-fl12.bit
    "$GST_PROBE" "filesrc location=$bit ! mpegaudioparse ! kavomad2dec ! appsink name=out" any.pcm >probe.txt ||
      fail "appsink: $(cat probe.txt)"
    grep '^caps' probe.txt | grep -q "format=(string)F32LE" || fail "not F32LE by default: $(grep '^caps' probe.txt)"
    GST_DEBUG=kavomad2dec:4 gst gst-launch-1.0 filesrc location="$bit" ! mpegaudioparse ! kavomad2dec ! \
      audioconvert ! audio/x-raw,format=S16LE ! fakesink >launch.log 2>&1 || fail "audioconvert: $(cat launch.log)"
    grep -q "decoding to F32LE" launch.log || fail "kavomad2dec ! audioconvert: not F32LE"
    # a downstream that takes a list: its first format in our order
    "$GST_PROBE" "filesrc location=$bit ! mpegaudioparse ! kavomad2dec ! audio/x-raw,format={S16LE,S24LE} ! appsink name=out" \
      list.pcm >probe.txt || fail "list: $(cat probe.txt)"
    grep '^caps' probe.txt | grep -q "format=(string)S24LE" || fail "S16LE or S24LE: $(grep '^caps' probe.txt)"
    # the contract's arithmetic: S16LE only, also without a filter
    FORMAT=none launch_decode "$bit" contract.pcm "" precise=false
    cli_raw "$bit" contract.ref --contract
    same_pcm contract.ref contract.pcm "precise=false"
    # (through the probe, which ends on the first error; gst-launch-1.0 can
    # wait on in its preroll)
    ! "$GST_PROBE" "filesrc location=$bit ! mpegaudioparse ! kavomad2dec precise=false ! audio/x-raw,format=F32LE ! appsink name=out" \
      contract-f32.pcm >probe.txt 2>probe.err || fail "precise=false gave F32LE"
    grep -q "downstream takes none of S16LE" probe.err || fail "precise=false: $(cat probe.err)"
    # mono: one channel of the two, as the tool's --mono
    dual=$VECTORS/extra/ILL2_dual.bit
    [ -e "$dual" ] || dual=$bit
    for m in left right mix; do
      cli_raw "$dual" "mono-$m.ref" --format=f32 --mono=$m 2>/dev/null
      FORMAT=F32LE launch_decode "$dual" "mono-$m.pcm" "" mono=$m
      same_pcm "mono-$m.ref" "mono-$m.pcm" "mono=$m"
    done
    "$GST_PROBE" "filesrc location=$dual ! mpegaudioparse ! kavomad2dec mono=left ! appsink name=out" m.pcm >probe.txt ||
      fail "mono: $(cat probe.txt)"
    grep '^caps' probe.txt | grep -q "channels=(int)1" || fail "mono=left: $(grep '^caps' probe.txt)"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
