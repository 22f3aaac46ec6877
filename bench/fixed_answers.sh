#!/usr/bin/env bash
# The answers compiled in at build time (`ks help --json`, `ks surface`)
# against a minimal C++ program printing the same bytes
# (bench_minimal_print), side by side in one hyperfine run each, then the
# instruction counts.
# Usage: bench/fixed_answers.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-300}
ks=$(realpath "$build/src/ks")
min=$(realpath -m "$build/bench/bench_minimal_print")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine
built "$ks" "$min"
bench_scratch
export HOME=$tmp

for args in "help --json" "surface"; do
  name=${args// /_}
  "$ks" $args >"$tmp/$name"
  echo "ks $args: $(stat -c %s "$tmp/$name") bytes"
  hyperfine -N --warmup 30 --runs "$runs" -n "ks $args" "$ks $args" \
    -n "minimal C++ program, same bytes" "$min $tmp/$name"
  if command -v valgrind >/dev/null; then
    for c in "$ks $args" "$min $tmp/$name"; do
      n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $c 2>&1 >/dev/null | awk '/refs:/ {print $NF}')
      echo "instructions, $c: $n"
    done
  fi
done
