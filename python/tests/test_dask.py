"""The Dask example (examples/python/dask_decode.py) on a LocalCluster of 2
workers gives what a serial loop gives, and the PCM it writes is the tool's."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ISO, SOURCE_DIR, tool_pcm

pytest.importorskip("distributed")
EXAMPLE = SOURCE_DIR / "examples" / "python" / "dask_decode.py"


def load_example():
    spec = importlib.util.spec_from_file_location("dask_decode", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_dask_example_matches_the_serial_loop(tmp_path, generated):
    folder = tmp_path / "streams"
    folder.mkdir()
    picks = ISO[:4] + generated[::20]
    for p in picks:
        (folder / Path(p).name).write_bytes(Path(p).read_bytes())
    (folder / "junk.mp2").write_bytes(b"\x00\xff" * 3000)
    example = load_example()
    paths = example.streams(str(folder))
    serial = example.run_serial(paths, None)
    pcm_dir = tmp_path / "pcm"
    pcm_dir.mkdir()
    on_cluster = example.run_dask(paths, str(pcm_dir), workers=2)
    assert [{k: v for k, v in r.items() if k != "pcm"} for r in on_cluster] == serial
    assert [r["file"] for r in serial if "error" in r] == ["junk.mp2"]
    for p in paths:
        if Path(p).name != "junk.mp2":
            assert (pcm_dir / (Path(p).stem + ".pcm")).read_bytes() == tool_pcm(p)
    # the command line, as a user runs it
    out = subprocess.run([sys.executable, str(EXAMPLE), str(folder), "--workers", "2"], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().splitlines()[-1].startswith(f"{len(paths)} files, ")
    print(out.stdout)
