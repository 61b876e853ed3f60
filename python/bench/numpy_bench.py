#!/usr/bin/env python3
"""Decoding into numpy: kavomad2.decode against reading `ffmpeg -f s16le -`
into numpy (as audioread and librosa do), and 4 threads on 4 streams against
one after another.

    /usr/bin/python3 python/bench/numpy_bench.py [--minutes 10] [--rounds 5] [--dir /tmp/kavomad2-bench]

Makes the streams with sox and twolame (48 kHz stereo, joint stereo, 256
kbit/s, a music-like signal) when they are not there yet; prints the best of
--rounds for each way.
"""

import argparse
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import kavomad2


def make_stream(path: Path, minutes: float, seed: int) -> None:
    if path.exists():
        return
    wav = path.with_suffix(".wav")
    secs = str(minutes * 60)
    subprocess.run(["sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", str(wav), "synth", secs,
                    "sine", f"{60 + seed * 7}:21600", "sine", f"{300 + seed * 11}:10800", "synth", secs,
                    "pinknoise", "mix", "gain", "-6"], check=True)
    subprocess.run(["twolame", "--quiet", "-m", "j", "-b", "256", str(wav), str(path)], check=True)
    wav.unlink()


def ffmpeg_numpy(path: str) -> np.ndarray:
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(out, np.int16).reshape(-1, 2)


def best(rounds: int, fn) -> float:
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--dir", default="/tmp/kavomad2-bench")
    args = ap.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    paths = [folder / f"stream{i}-{args.minutes:g}min-48k-stereo.mp2" for i in range(4)]
    for i, p in enumerate(paths):
        make_stream(p, args.minutes, i)
    one = str(paths[0])
    pcm, rate = kavomad2.decode(one)
    audio = len(pcm) / rate
    print(f"stream: {one} ({os.path.getsize(one) / 1e6:.1f} MB, {audio:.1f} s at {rate} Hz, {pcm.shape[1]} ch)")

    t_k = best(args.rounds, lambda: kavomad2.decode(one))
    t_f = best(args.rounds, lambda: ffmpeg_numpy(one))
    ref = ffmpeg_numpy(one)
    print(f"kavomad2.decode         {t_k * 1000:8.1f} ms  ({audio / t_k:7.0f}x realtime)")
    print(f"ffmpeg -f s16le | numpy {t_f * 1000:8.1f} ms  ({audio / t_f:7.0f}x realtime)")
    print(f"ratio                   {t_f / t_k:8.2f}x   (same length: {len(ref) == len(pcm)})")
    for threads in (2, 4):
        t = best(args.rounds, lambda: kavomad2.decode(one, threads=threads))
        print(f"kavomad2.decode(threads={threads}) {t * 1000:8.1f} ms  ratio to ffmpeg {t_f / t:6.2f}x")

    names = [str(p) for p in paths]
    t_serial = best(args.rounds, lambda: [kavomad2.decode(p) for p in names])
    with ThreadPoolExecutor(4) as pool:
        t_threads = best(args.rounds, lambda: list(pool.map(kavomad2.decode, names)))
    print(f"4 streams one after another {t_serial * 1000:8.1f} ms")
    print(f"4 streams on 4 threads      {t_threads * 1000:8.1f} ms")
    print(f"speed-up                    {t_serial / t_threads:8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
