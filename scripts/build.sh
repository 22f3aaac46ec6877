#!/usr/bin/env bash
# Configures and builds ks into build/ (or $1), passing further arguments to CMake.
set -euo pipefail
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
