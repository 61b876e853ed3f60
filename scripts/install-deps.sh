#!/usr/bin/env bash
# Installs what building and testing kavomad2 needs on Debian 12, when missing.
# Extra package names may be given as arguments (the CI stages use this).
set -euo pipefail
# libsoxr-dev and libavformat-dev are optional (rate conversion; containers):
# the build goes on without them, and the tool loads them only when needed.
# The python3-* packages build the Python package (python/).
packages=(cmake make g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libsoxr-dev libavformat-dev
          python3-dev python3-venv python3-pybind11 python3-numpy python3-setuptools python3-wheel "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
