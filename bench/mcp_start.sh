#!/usr/bin/env bash
# Start of the MCP server against `ks --version`, side by side: wall time
# from spawn to the initialize answer (bench_mcp_roundtrip init) against
# spawn to exit of `ks --version` with its output read through a pipe
# (bench_mcp_roundtrip exec), in interleaved rounds so that both see the same
# machine; then the instructions of each (callgrind, the whole run).
# Usage: bench/mcp_start.sh [build-dir] [spawns-per-round] [rounds] [other-build-dir]
# other-build-dir: an earlier build, measured the same way in the same rounds.
set -euo pipefail
build=${1:-build}
spawns=${2:-200}
rounds=${3:-5}
other=${4:-}
ks=$(realpath "$build/src/ks")
drv=$(realpath -m "$build/bench/bench_mcp_roundtrip")
[ -z "$other" ] || oks=$(realpath "$other/src/ks")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
built "$ks" "$drv" ${other:+"$oks"}
bench_scratch
export HOME=$tmp
cd "$tmp"  # no docs root above: the built-in rulebook serves

init=() version=() oinit=() oversion=()
for ((r = 0; r < rounds; r++)); do
  init+=("$("$drv" init "$spawns" "$ks" mcp)")
  version+=("$("$drv" exec "$spawns" "$ks" --version)")
  if [ -n "$other" ]; then
    oinit+=("$("$drv" init "$spawns" "$oks" mcp)")
    oversion+=("$("$drv" exec "$spawns" "$oks" --version)")
  fi
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "median %s ms (rounds %s .. %s)", a[int((NR+1)/2)], a[1], a[NR]}'; }
mid() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# report LABEL INIT... -- VERSION...: the medians, their ratio and each round's.
report() {
  local label=$1 n=$2
  shift 2
  local a=("${@:1:n}") b=("${@:n+1}")
  echo "$label"
  echo "  spawn to initialize answer, ks mcp:  $(stats "${a[@]}")"
  echo "  spawn to exit, ks --version:         $(stats "${b[@]}")"
  awk -v x="$(mid "${a[@]}")" -v y="$(mid "${b[@]}")" 'BEGIN {printf "  ratio of medians: %.2fx (goal <= 1.2x)\n", x / y}'
  echo "  per-round ratios: $(for ((r = 0; r < n; r++)); do awk -v x="${a[r]}" -v y="${b[r]}" 'BEGIN {printf "%.2f ", x / y}'; done)"
}
report "$ks" "$rounds" "${init[@]}" "${version[@]}"
[ -z "$other" ] || report "$oks" "$rounds" "${oinit[@]}" "${oversion[@]}"

if command -v valgrind >/dev/null; then
  printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' >"$tmp/init.json"
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {print $NF}'; }
  for k in "$ks" ${other:+"$oks"}; do
    echo "instructions, $k"
    echo "  ks mcp (initialize, then end of input): $(count "$k" mcp <"$tmp/init.json") (goal < 3,000,000)"
    echo "  ks --version:                           $(count "$k" --version)"
  done
fi
