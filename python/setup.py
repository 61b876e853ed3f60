"""Builds kavomad2._kavomad2 with the project's own CMake build (the folder
above this one): the extension links the extended library's static archive
of that build, so no source of the decoder is listed here.

    python3 -m venv --system-site-packages V
    V/bin/pip install --no-build-isolation --no-index ./python

KAVOMAD2_CMAKE_ARGS adds arguments to the configure step (e.g.
"-DKAVOMAD2_NO_SIMD=ON"); KAVOMAD2_BUILD_JOBS sets the parallel jobs.
"""

import os
from importlib.machinery import EXTENSION_SUFFIXES
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "src").is_dir():
            raise RuntimeError(f"the kavomad2 source tree is not above {HERE}: build from a checkout")
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DKAVOMAD2_BUILD_PYTHON=ON",
            "-DKAVOMAD2_BUILD_TOOLS=ON",
            "-DKAVOMAD2_BUILD_TESTS=OFF",
            "-DKAVOMAD2_BUILD_EXAMPLES=OFF",
            "-DKAVOMAD2_BUILD_BENCH=OFF",
            "-DKAVOMAD2_BUILD_GSTREAMER=OFF",
        ] + shlex.split(os.environ.get("KAVOMAD2_CMAKE_ARGS", ""))
        jobs = os.environ.get("KAVOMAD2_BUILD_JOBS", str(min(os.cpu_count() or 1, 4)))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kavomad2_python", "-j", jobs], check=True)
        package = build / "python" / "package" / "kavomad2"
        built = [p for suffix in EXTENSION_SUFFIXES for p in package.glob("_kavomad2" + suffix)]
        if len(built) != 1:
            raise RuntimeError(f"the CMake build gave {built}, not one module")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[CMakeExtension("kavomad2._kavomad2")], cmdclass={"build_ext": CMakeBuild})
