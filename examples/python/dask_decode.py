#!/usr/bin/env python3
"""Decode a folder of MPEG audio streams on a Dask cluster: per-file facts
(duration, peak, RMS, faults) and, where asked, the PCM written beside them.

    python3 dask_decode.py FOLDER                       # a LocalCluster on this machine
    python3 dask_decode.py FOLDER --scheduler tcp://head:8786 --pcm-dir /shared/pcm
    python3 dask_decode.py FOLDER --serial              # the same loop without Dask

Each file is one task (kavomad2 releases the GIL, so a worker's threads
decode in parallel too); the workers read the files by their path, so on a
real cluster the folder (and --pcm-dir) must be on storage every worker sees.
The facts printed are the same with and without Dask.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import warnings
from pathlib import Path
from typing import Any, Dict, List, Optional

import numpy as np

import kavomad2

PATTERNS = ("*.mp2", "*.mp1", "*.mpa", "*.bit", "*.wav")


def facts(path: str, pcm_dir: Optional[str] = None) -> Dict[str, Any]:
    """Decodes one file: its duration, peak and RMS (dBFS), its fault
    counters, and the raw PCM (s16le) in pcm_dir when given."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kavomad2.DecodeWarning)  # counted in the faults below
        try:
            pcm, rate = kavomad2.decode(path)
            stream = kavomad2.info(path)
        except kavomad2.Error as e:
            return {"file": os.path.basename(path), "error": str(e)}
    x = pcm.astype(np.float64) / 32768.0
    peak = float(np.max(np.abs(x))) if x.size else 0.0
    rms = float(np.sqrt(np.mean(x * x))) if x.size else 0.0
    faults = stream["faults"]
    result = {
        "file": os.path.basename(path),
        "sample_rate": rate,
        "channels": int(pcm.shape[1]),
        "samples": int(pcm.shape[0]),
        "duration": round(pcm.shape[0] / rate, 6),
        "peak_dbfs": round(20 * np.log10(peak), 3) if peak > 0 else None,
        "rms_dbfs": round(20 * np.log10(rms), 3) if rms > 0 else None,
        "concealed": faults["concealed"],
        "bytes_skipped": faults["bytes_skipped"],
        "header_faults": faults["header_faults"],
    }
    if pcm_dir is not None:
        out = Path(pcm_dir) / (Path(path).stem + ".pcm")
        pcm.tofile(out)
        result["pcm"] = str(out)
    return result


def streams(folder: str) -> List[str]:
    return sorted(str(p) for pattern in PATTERNS for p in Path(folder).glob(pattern))


def run_serial(paths: List[str], pcm_dir: Optional[str]) -> List[Dict[str, Any]]:
    return [facts(p, pcm_dir) for p in paths]


def run_dask(paths: List[str], pcm_dir: Optional[str], scheduler: Optional[str] = None,
             workers: int = 2) -> List[Dict[str, Any]]:
    """One task per file on the scheduler at `scheduler`, or on a LocalCluster
    of `workers` processes."""
    from distributed import Client, LocalCluster

    if scheduler:
        client = Client(scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=2, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(facts, paths, pcm_dir=pcm_dir, pure=False)
        return client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", help="folder of streams (*.mp2, *.mp1, *.mpa, *.bit, *.wav)")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    ap.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    ap.add_argument("--pcm-dir", help="write each file's PCM (raw s16le) into this folder")
    ap.add_argument("--serial", action="store_true", help="decode in this process, one file after another")
    ap.add_argument("--json", action="store_true", help="print the results as JSON lines")
    args = ap.parse_args(argv)
    paths = streams(args.folder)
    if not paths:
        print(f"no streams in {args.folder}", file=sys.stderr)
        return 1
    if args.pcm_dir:
        os.makedirs(args.pcm_dir, exist_ok=True)
    results = (run_serial(paths, args.pcm_dir) if args.serial
               else run_dask(paths, args.pcm_dir, args.scheduler, args.workers))
    if args.json:
        for r in results:
            print(json.dumps(r, sort_keys=True))
        return 0
    print(f"{'file':48} {'rate':>6} {'ch':>2} {'seconds':>9} {'peak dB':>8} {'rms dB':>8} {'faults':>6}")
    total = 0.0
    for r in results:
        if "error" in r:
            print(f"{r['file']:48} error: {r['error']}")
            continue
        total += r["duration"]
        faults = r["concealed"] + r["header_faults"]
        peak = "-inf" if r["peak_dbfs"] is None else f"{r['peak_dbfs']:.2f}"
        rms = "-inf" if r["rms_dbfs"] is None else f"{r['rms_dbfs']:.2f}"
        print(f"{r['file']:48} {r['sample_rate']:6} {r['channels']:2} {r['duration']:9.3f} {peak:>8} {rms:>8} "
              f"{faults:6}")
    print(f"{len(results)} files, {total:.3f} s of audio")
    return 0


if __name__ == "__main__":
    sys.exit(main())
