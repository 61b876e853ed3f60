#!/usr/bin/python3
"""sweep.py: decode a folder of streams with our decoder and with mpg123 and
compare them, stream by stream, then as a table by encoder, mode and rate.

    sweep.py [--decoder CMD] [--accuracy PATH] [--min-psnr DB] [-v] FOLDER

CMD decodes one stream to raw 16-bit PCM (native order, channels
interleaved); {in} and {out} stand for the paths (default: the extended C
example, build/examples/example_decode_file_x {in} > {out}; the CLI, once it
uses the extended decoder: "kavomad2 decode {in} -f raw -o {out}").  mpg123
decodes with `mpg123 -q -s`.  For every stream: frames, samples per channel
of both, PSNR against mpg123 (../shared/bench/accuracy.py, offset 0).  A
stream passes when the sample counts are equal and PSNR >= --min-psnr
(default 70; identical output is inf); a damaged stream ("-junk-": junk
written over part of a frame) on the sample count alone.  Names follow
scripts/make-test-streams.sh: encoder-rate-mode-bitrate-extra-signal.mp2.
Exit status 1 when a stream fails.
"""
import argparse
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def first_header(path):
    b = open(path, "rb").read(1 << 16)
    for i in range(len(b) - 3):
        if b[i] == 0xFF and (b[i + 1] & 0xF0) == 0xF0 and ((b[i + 1] >> 1) & 3) in (2, 3):
            return b[i:i + 4]
    return None


def channels_of(path):
    h = first_header(path)
    return 1 if h is not None and (h[3] >> 6) == 3 else 2


KBPS = {1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],   # Layer II, id 1
         0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}       # Layer II, id 0
RATES = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}


def relabel_free_format(path, out):
    """A Layer II free-format stream with every frame's bitrate index set to
    the standard one whose frames have the stream's length; False when there
    is none (mpg123 then decodes the stream as it is)."""
    b = bytearray(open(path, "rb").read())
    h = first_header(path)
    if h is None or ((h[1] >> 1) & 3) != 2 or (h[2] >> 4) != 0:
        return False
    start = bytes(b).find(h)
    nxt = bytes(b).find(h[:2], start + 6)
    while nxt > 0 and ((b[nxt + 2] ^ h[2]) & 0xFC) != 0:
        nxt = bytes(b).find(h[:2], nxt + 1)
    if nxt < 0:
        return False
    length = nxt - start - ((h[2] >> 1) & 1)
    vid = (h[1] >> 3) & 1
    fs = RATES[vid][(h[2] >> 2) & 3]
    index = next((i for i in range(1, 15) if 144000 * KBPS[vid][i] // fs == length), None)
    if index is None:
        return False
    at = start
    while at + 4 <= len(b) and b[at] == 0xFF and b[at + 1] == h[1] and (b[at + 2] >> 4) == 0:
        b[at + 2] = (b[at + 2] & 0x0F) | (index << 4)
        at += length + ((b[at + 2] >> 1) & 1)
    open(out, "wb").write(b)
    return True


def run(cmd, out):
    with open(out, "wb") as f:
        r = subprocess.run(cmd, shell=True, stdout=f, stderr=subprocess.PIPE)
    return r.returncode, r.stderr.decode(errors="replace")


def psnr(accuracy, test, ref, channels):
    if os.path.getsize(test) == 0 or os.path.getsize(ref) == 0:
        return None
    r = subprocess.run(["/usr/bin/python3", accuracy, "-c", str(channels), "-q", test, ref],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    m = re.search(r"psnr_db=(\S+)", r.stdout.decode())
    return float(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--decoder", default=os.path.join(HERE, "..", "build", "examples", "example_decode_file_x")
                    + " {in} > {out}")
    ap.add_argument("--accuracy", default=os.path.join(HERE, "..", "..", "shared", "bench", "accuracy.py"))
    ap.add_argument("--min-psnr", type=float, default=70.0)
    ap.add_argument("-v", action="store_true", help="one line per stream")
    a = ap.parse_args()
    streams = sorted(f for f in os.listdir(a.folder) if f.endswith((".mp2", ".mp1", ".mpa", ".bit")))
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        ours, ref = os.path.join(tmp, "ours.pcm"), os.path.join(tmp, "ref.pcm")
        for name in streams:
            path = os.path.join(a.folder, name)
            ch = channels_of(path)
            cmd = a.decoder.replace("{in}", shlex.quote(path)).replace("{out}", shlex.quote(ours))
            rc, err = run(cmd, ours)
            # mpg123 takes the allocation table of a free-format frame from
            # elsewhere than its length at some rates: it decodes the same
            # frames relabelled with the standard bitrate index of that length
            relabelled = os.path.join(tmp, "relabelled.mp2")
            source = relabelled if "-free-" in name and relabel_free_format(path, relabelled) else path
            run("mpg123 -q -s " + shlex.quote(source), ref)
            n_ours = os.path.getsize(ours) // (2 * ch)
            n_ref = os.path.getsize(ref) // (2 * ch)
            p = psnr(a.accuracy, ours, ref, ch)
            m = re.search(r"frames (\d+)", err)
            frames = int(m.group(1)) if m else n_ours // 1152
            parts = name.rsplit(".", 1)[0].split("-")
            enc, rate, mode = (parts + ["?", "?", "?"])[:3]
            # a damaged stream (junk written over a frame) passes on the sample
            # count: both decoders play the damaged frame, each its own way
            damaged = "-junk-" in name
            ok = n_ours == n_ref and (damaged or p is not None and p >= a.min_psnr or n_ours == n_ref == 0)
            rows.append(dict(name=name, enc=enc, rate=rate, mode=mode, frames=frames, ours=n_ours, ref=n_ref,
                             psnr=p, ok=ok))
            if a.v or not ok:
                ps = "-" if p is None else f"{p:.2f}"
                print(f"{'ok  ' if ok else 'FAIL'} {name}: frames {frames}, samples {n_ours} (mpg123 {n_ref}), "
                      f"PSNR {ps} dB", flush=True)

    def rate_class(r):
        return "16-24 kHz" if r in ("16000", "22050", "24000") else "32-48 kHz"

    groups = {}
    for r in rows:
        groups.setdefault((r["enc"], r["mode"], rate_class(r["rate"])), []).append(r)
    print()
    print("| encoder | mode | rates | streams | frames | PSNR vs mpg123 (dB) | mpg123's sample count |")
    print("|---|---|---|---|---|---|---|")
    for key in sorted(groups):
        g = groups[key]
        ps = [r["psnr"] for r in g if r["psnr"] is not None and "-junk-" not in r["name"]]
        finite = [p for p in ps if not math.isinf(p)]
        rng = "-" if not ps else (f"{min(finite):.1f} .. {max(finite):.1f}" if finite else "inf")
        if finite and len(finite) < len(ps):
            rng += " (and inf)"
        same = sum(1 for r in g if r["ours"] == r["ref"])
        print(f"| {key[0]} | {key[1]} | {key[2]} | {len(g)} | {sum(r['frames'] for r in g)} | {rng} | "
              f"{same}/{len(g)} |")
    failed = [r for r in rows if not r["ok"]]
    print("(PSNR ranges without the damaged streams, which pass on the sample count: "
          + (", ".join(f"{r['name']} {r['psnr']:.1f} dB" for r in rows if "-junk-" in r["name"] and r["psnr"])
             or "none") + ")")
    print(f"\n{len(rows)} streams, {len(rows) - len(failed)} pass (equal sample counts, PSNR >= {a.min_psnr} dB)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
