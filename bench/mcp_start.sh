#!/usr/bin/env bash
# Start of the MCP server against `ks --version`, side by side: wall time
# from spawn to the initialize answer (bench_mcp_roundtrip init) against
# spawn to exit of `ks --version` with its output read through a pipe
# (bench_mcp_roundtrip exec), in interleaved rounds so that both see the same
# machine; then the instructions of each (callgrind, the whole run).
# Usage: bench/mcp_start.sh [build-dir] [spawns-per-round] [rounds]
set -euo pipefail
build=${1:-build}
spawns=${2:-200}
rounds=${3:-5}
ks=$(realpath "$build/src/ks")
drv=$(realpath "$build/bench/bench_mcp_roundtrip")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
bench_scratch
export HOME=$tmp
cd "$tmp"  # no docs root above: the built-in rulebook serves

init=() version=()
for ((r = 0; r < rounds; r++)); do
  init+=("$("$drv" init "$spawns" "$ks" mcp)")
  version+=("$("$drv" exec "$spawns" "$ks" --version)")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "median %s ms (rounds %s .. %s)", a[int((NR+1)/2)], a[1], a[NR]}'; }
mid() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "spawn to initialize answer, ks mcp:  $(stats "${init[@]}")"
echo "spawn to exit, ks --version:         $(stats "${version[@]}")"
awk -v a="$(mid "${init[@]}")" -v b="$(mid "${version[@]}")" \
  'BEGIN {printf "ratio of medians: %.2fx (goal <= 1.2x)\n", a / b}'
echo "per-round ratios: $(for ((r = 0; r < rounds; r++)); do awk -v a="${init[r]}" -v b="${version[r]}" 'BEGIN {printf "%.2f ", a / b}'; done)"

if command -v valgrind >/dev/null; then
  printf '%s\n' '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' >"$tmp/init.json"
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {print $NF}'; }
  echo "instructions, ks mcp (initialize, then end of input): $(count "$ks" mcp <"$tmp/init.json") (goal < 3,000,000)"
  echo "instructions, ks --version:                           $(count "$ks" --version)"
fi
