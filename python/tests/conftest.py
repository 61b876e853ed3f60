"""Shared pieces of the kavomad2 Python tests: where the tool, the streams and
a scratch folder are (from the environment CTest sets, or guessed from the
source tree), the tool's output as the reference, and the test streams."""

import functools
import os
import shutil
import subprocess
import warnings
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("KAVOMAD2_SOURCE_DIR", HERE.parent.parent))
TOOL = Path(os.environ.get("KAVOMAD2_TOOL", SOURCE_DIR / "build" / "tools" / "kavomad2"))
VECTORS = Path(os.environ.get("KAVOMAD2_VECTORS_DIR", SOURCE_DIR.parent / "shared" / "vectors"))
WORK = Path(os.environ.get("KAVOMAD2_PY_WORK", SOURCE_DIR / "build" / "python" / "work"))


def pytest_configure(config):
    for name in ("api", "dask", "install"):
        config.addinivalue_line("markers", f"{name}: kavomad2 test group {name}")


def pytest_collection_modifyitems(items):
    for item in items:
        group = {"test_dask.py": "dask", "test_install.py": "install"}.get(item.path.name, "api")
        item.add_marker(getattr(pytest.mark, group))


def run_tool(*args, stdin=None):
    if not TOOL.is_file():
        pytest.skip(f"the tool is not built ({TOOL})")
    return subprocess.run([str(TOOL), *map(str, args)], input=stdin, capture_output=True)


@functools.lru_cache(maxsize=None)
def tool_pcm(path, *options):
    """The tool's raw PCM of a stream (None when it decodes nothing)."""
    r = run_tool("decode", "--raw", "-q", *options, path, "-o", "-")
    return r.stdout if r.returncode == 0 else None


def streams_in(folder, *patterns):
    found = sorted(p for pattern in patterns for p in Path(folder).glob(pattern))
    return [str(p) for p in found]


ISO = streams_in(VECTORS / "iso", "*.bit")
EXTRA = streams_in(VECTORS / "extra", "*.bit")
FIXTURES = streams_in(SOURCE_DIR / "tests" / "streams", "*.mp2")


@pytest.fixture(scope="session")
def generated():
    """The encoder-made streams of scripts/make-test-streams.sh (1 s each)."""
    folder = WORK / "generated"
    if not (folder / ".done").exists():
        for tool in ("sox", "twolame", "ffmpeg"):
            if shutil.which(tool) is None:
                pytest.skip(f"{tool} is not installed: no generated streams")
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([str(SOURCE_DIR / "scripts" / "make-test-streams.sh"), str(folder), "1"], check=True,
                       capture_output=True)
        (folder / ".done").touch()
    return streams_in(folder, "*.mp2")


@pytest.fixture
def quiet():
    """Decoding without the decode warnings shown."""
    import kavomad2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kavomad2.DecodeWarning)
        yield


def need(streams, what):
    if not streams:
        pytest.skip(f"no {what} streams")
    return streams
