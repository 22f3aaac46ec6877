#!/usr/bin/env bash
# Start-up cost of ks against a minimal C++ program printing the same bytes.
# Usage: bench/startup.sh [build-dir] [runs]  (the build needs KS_BUILD_BENCH=ON)
set -euo pipefail
build=${1:-build}
runs=${2:-200}
ks=$build/src/ks
min=$build/bench/bench_minimal_print
. "$(dirname "$0")/lib.sh"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
built "$ks" "$min"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp

# Both end the bench when the command fails: a failed run is not measured.
median_ms() {  # command...
  local t=()
  for ((i = 0; i < runs; i++)); do
    local s e
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }; e=$(date +%s%N)
    t+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-22s %12s %12s\n' "command" "median ms" "peak RSS KB"
for args in "--version" "--help"; do
  "$ks" $args >"$tmp/expected" || { echo "ks $args failed"; exit 1; }
  # Measured into variables, so that a failure ends the bench (set -e).
  ms=$(median_ms "$ks" $args); kb=$(peak_kb "$ks" $args)
  printf '%-22s %12s %12s\n' "ks $args" "$ms" "$kb"
  ms=$(median_ms "$min" "$tmp/expected"); kb=$(peak_kb "$min" "$tmp/expected")
  printf '%-22s %12s %12s\n' "minimal ($args bytes)" "$ms" "$kb"
done
echo "shared libraries of ks: $(ldd "$ks" | wc -l)"

# Side by side in one run, and the instruction counts (repeatable where wall
# times on a shared machine are not).
"$ks" --version >"$tmp/version"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 30 --runs "$runs" -n "ks --version" "$ks --version" \
    -n "minimal C++ program" "$min $tmp/version"
fi
if command -v valgrind >/dev/null; then
  for c in "$ks --version" "$min $tmp/version"; do
    n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $c 2>&1 >/dev/null | awk '/refs:/ {print $NF}')
    echo "instructions, $c: $n"
  done
fi
