#!/usr/bin/env python3
"""Instructions per frame of each decoding stage, from callgrind.

Usage: bench/stages.py [--levels scalar,sse2,avx2] [-v] BUILD_DIR STREAM

Runs build/bench/kavomad2_speed once per path and level under
`valgrind --tool=callgrind` (one decode of STREAM, no warm-up), takes the
exclusive instruction count of every function of the kavomad2 library
(callgrind_annotate --inclusive=no), groups the functions into stages by
their names and prints instructions per frame as a table.  Counts are
instructions retired on valgrind's simulated processor, not cycles: they are
exact and repeatable, but they do not show stalls (loads, store forwarding,
dependency chains).  This machine's perf has no hardware counters.

-v also lists every library function with its instructions per frame.
The avx512 level is not among the defaults: valgrind runs no AVX-512 code
(and hides it from CPUID, so the library would fall back to avx2).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# first match wins; names are the functions' own, without namespace and
# arguments, the level suffix included (window_set_pair_avx2)
STAGES = [
    ("windowing + output", re.compile(r"^window_")),
    ("matrixing", re.compile(r"^matrix_set")),
    ("sample code reads", re.compile(r"^(read_codes|read_l1_samples|decode_l1_set)")),
    ("side information and frame plan",
     re.compile(r"^(plan_l[12]|read_l[12]_(allocation|scale_factors)|select_alloc_table|alloc_table_for|"
                r"expanded_alloc_table|read_scfsi)")),
    ("requantization", re.compile(r"^(requantize|plan_factors)")),
]
OTHER = "other (header, CRC, driver, synthesis loop)"
LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)\s\[([^\]]*)\]\s*$")


def base_name(sig):
    sig = sig.split(":", 1)[1] if ":" in sig and not sig.startswith(":") else sig  # drop "file:"
    sig = sig.replace("(anonymous namespace)::", "")
    return sig.split("(", 1)[0].split("::")[-1]


def profile(speed, stream, decoder, tmp):
    out = os.path.join(tmp, decoder + ".cg")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, speed,
                          "--decoders", decoder, "--reps", "1", "--warmup", "0", stream],
                         capture_output=True, text=True)
    m = re.search(r"RESULT .*decoder=%s .*frames=(\d+)" % re.escape(decoder), run.stdout)
    if run.returncode != 0 or not m:
        return None
    frames = int(m.group(1))
    ann = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", out],
                         capture_output=True, text=True, check=True).stdout
    funcs = {}
    for line in ann.splitlines():
        x = LINE.match(line)
        # the library copies that kavomad2_speed loads are /tmp/kavomad2_speed_*
        if not x or "/kavomad2_speed_" not in x.group(3):
            continue
        name = base_name(x.group(2))
        funcs[name] = funcs.get(name, 0) + int(x.group(1).replace(",", ""))
    return frames, funcs


def stage_of(name):
    for stage, rx in STAGES:
        if rx.match(name):
            return stage
    return OTHER


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--levels", default="scalar,sse2,avx2")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("build")
    ap.add_argument("stream")
    a = ap.parse_args()
    speed = os.path.join(a.build, "bench", "kavomad2_speed")
    for tool in ("valgrind", "callgrind_annotate"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            sys.exit("stages.py: %s is missing (apt-get install valgrind)" % tool)
    columns, results = [], {}
    with tempfile.TemporaryDirectory() as tmp:
        for path in ("precise", "contract"):
            for level in a.levels.split(","):
                d = "%s-%s" % (path, level)
                r = profile(speed, a.stream, d, tmp)
                if r is None:
                    print("(%s: no run, left out)" % d)
                    continue
                columns.append(d)
                results[d] = r
    if not columns:
        return 1
    names = [s for s, _ in STAGES] + [OTHER]
    per_stage = {d: {s: 0 for s in names} for d in columns}
    for d in columns:
        frames, funcs = results[d]
        for f, n in funcs.items():
            per_stage[d][stage_of(f)] += n / frames
    print("instructions per frame (callgrind, exclusive counts of the library's functions; not cycles), %s, %d frames"
          % (os.path.basename(a.stream), results[columns[0]][0]))
    print()
    print("| stage | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for s in names:
        print("| %s | " % s + " | ".join("{:,.0f}".format(per_stage[d][s]) for d in columns) + " |")
    print("| total | " + " | ".join("{:,.0f}".format(sum(per_stage[d].values())) for d in columns) + " |")
    if a.v:
        for d in columns:
            frames, funcs = results[d]
            print("\n%s:" % d)
            for f, n in sorted(funcs.items(), key=lambda kv: -kv[1]):
                if n / frames >= 1:
                    print("  %10.0f  %-40s %s" % (n / frames, f, stage_of(f)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
