#!/usr/bin/env python3
"""Runs ../shared/bench/peerbench over streams and prints one markdown table.

Usage: bench/peers.py --lib build/src/libkavomad2.so [--cpu N] [--reps N] FILE...

The AVX2 run (the level the library picks on this machine) decodes with every
peer in one process, so its ratios (peer median / kavomad2 median) are the ones
to quote; the scalar and SSE2 runs (KAVOMAD2_SIMD) decode with kavomad2 only.
Times are medians in microseconds per frame.
"""
import argparse
import os
import re
import subprocess
import sys

PEERS = ["mpg123", "lavc-float", "lavc-fixed", "mad"]
HERE = os.path.dirname(os.path.abspath(__file__))
PEERBENCH = os.path.join(HERE, "..", "..", "shared", "bench", "peerbench")


def run(lib, files, level, decoders, reps, cpu):
    env = dict(os.environ, KAVOMAD2_SIMD=level)
    cmd = ["taskset", "-c", str(cpu), PEERBENCH, "--lib", lib, "--reps", str(reps),
           "--decoders", ",".join(decoders)] + files
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    results = {}
    for line in out.splitlines():
        if not line.startswith("RESULT "):
            continue
        fields = dict(re.findall(r"(\S+)=(\S+)", line))
        results[(fields["file"], fields["decoder"])] = fields
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    lib = os.path.abspath(a.lib)
    best = run(lib, a.files, "avx2", ["kavo"] + PEERS, a.reps, a.cpu)
    levels = {lv: run(lib, a.files, lv, ["kavo"], a.reps, a.cpu) for lv in ("scalar", "sse2")}
    us = lambda r: "%.2f" % (float(r["ns_per_frame"]) / 1000.0) if r else "-"
    print("| stream | kavo scalar | kavo sse2 | kavo avx2 | " + " | ".join(PEERS) +
          " | mpg123 / kavo | lavc-fixed / kavo |")
    print("|---" * (6 + len(PEERS)) + "|")
    for f in a.files:
        name = os.path.basename(f)
        k = best.get((name, "kavo"))
        row = [name, us(levels["scalar"].get((name, "kavo"))), us(levels["sse2"].get((name, "kavo"))), us(k)]
        row += [us(best.get((name, p))) for p in PEERS]
        row += [best.get((name, p), {}).get("ratio", "-") for p in ("mpg123", "lavc-fixed")]
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
