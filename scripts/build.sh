#!/usr/bin/env bash
# Configures and builds ks into build/ (or $1): optimised, stripped, and
# nothing but the program (no tests, no benchmarks). Further arguments go to
# CMake and win over these defaults, e.g. scripts/test.sh's test builds:
#   scripts/build.sh build -G Ninja -DKS_BUILD_TESTS=ON
# It runs from any folder; a relative build folder is taken from the
# checkout's root.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
