#!/usr/bin/env bash
# Configures and builds ks into build/ (or $1): optimised, stripped, and
# nothing but the program (no tests, no benchmarks), with Ninja. Further
# arguments go to CMake and win over these defaults, e.g. scripts/test.sh's
# test build:
#   scripts/build.sh build -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=ON
# That build is the same folder, generator and flags for the program, so the
# two share their objects: after one of them the other compiles no file of
# ks again, in either order and as often as they take turns.
# It runs from any folder; a relative build folder is taken from the
# checkout's root.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# The generator: Ninja, unless the arguments name one (-G NAME or -GNAME).
generator=Ninja
prev=
for a in "$@"; do
  [ "$prev" = "-G" ] && generator=$a
  case "$a" in -G?*) generator=${a#-G} ;; esac
  prev=$a
done
# CMake keeps a folder's generator for good and refuses another one; a folder
# configured with another (an older scripts/build.sh used Unix Makefiles) is
# configured afresh, its objects then compiled once more.
cache="$dir/CMakeCache.txt"
if [ -f "$cache" ]; then
  old=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
  if [ -n "$old" ] && [ "$old" != "$generator" ]; then
    echo "build.sh: $dir was configured for $old; configuring it afresh for $generator" >&2
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
fi
CMAKE_GENERATOR=$generator cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
