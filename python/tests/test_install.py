"""pip installs the package offline into a fresh virtual environment (Debian's
pybind11, numpy, setuptools and wheel; no download), and it imports and
decodes from there, away from the source tree."""

import os
import shutil
import subprocess
import sys
import venv

import pytest

from conftest import ISO, SOURCE_DIR, tool_pcm


def test_offline_install_in_a_fresh_venv(tmp_path):
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(env_dir)
    python = env_dir / "bin" / "python"
    # the source tree copied, so the in-tree build leaves the checkout alone
    src = tmp_path / "src"
    shutil.copytree(SOURCE_DIR, src, ignore=shutil.ignore_patterns(".git", "build*", "__pycache__", "*.egg-info"))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_INDEX_URL", "PIP_FIND_LINKS")}
    env["PIP_NO_INDEX"] = "1"
    r = subprocess.run([sys.executable, "-m", "pip", "--python", str(python), "install", "--no-build-isolation",
                        "--no-index", "--no-cache-dir", str(src / "python")], capture_output=True, text=True,
                       env=env, cwd=tmp_path, timeout=900)
    if r.returncode != 0 and "no such option: --python" in r.stderr:
        r = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                            "--no-cache-dir", str(src / "python")], capture_output=True, text=True, env=env,
                           cwd=tmp_path, timeout=900)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    path = ISO[0] if ISO else str(SOURCE_DIR / "samples" / "sample.mp2")
    code = ("import sys, kavomad2, pathlib; pcm, rate = kavomad2.decode(sys.argv[1]); "
            "sys.stdout.buffer.write(pcm.tobytes()); "
            "assert (pathlib.Path(kavomad2.__file__).parent / 'py.typed').exists(); "
            "assert (pathlib.Path(kavomad2.__file__).parent / '_kavomad2.pyi').exists()")
    out = subprocess.run([str(python), "-c", code, path], capture_output=True, env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stderr.decode()
    assert out.stdout == tool_pcm(path)
