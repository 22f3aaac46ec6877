#!/usr/bin/env bash
# ks mcp against a minimal server built with the official MCP TypeScript SDK
# (the one tests/interop/mcp pins; scripts/test-deps.sh installs it) and two
# floors, in one run: round trips per second over stdio pipes of tools/list
# and of two local tool calls (kestrova.docs.read_topic of builder.step3 in
# full, a 4.8 KB answer, and kestrova.workflow.next_operations of step 3),
# beside a bare pipe echo (each request line written back) and a canned
# server that only writes ks's own answer bytes; rounds interleave the four
# servers, and each figure is the median of the rounds with their range.
# Then the time from spawn to the initialize answer against `ks --version`,
# and the idle server's resident memory against the peak of `ks --version`.
# Usage: bench/mcp.sh [build-dir] [round-trips] [spawns] [rounds] [other-ks]
# other-ks: a second ks (an earlier build) measured in the same rounds.
set -euo pipefail
build=${1:-build}
n=${2:-5000}
spawns=${3:-100}
rounds=${4:-5}
other=${5:-}
root="$(cd "$(dirname "$0")/.." && pwd)"
ks=$build/src/ks
drv=$build/bench/bench_mcp_roundtrip
sdk=$root/tests/interop/mcp
. "$root/bench/lib.sh"
needs jq node /usr/bin/time
built "$ks" "$drv"
[ -d "$sdk/node_modules/@modelcontextprotocol/sdk" ] || { echo "run scripts/test-deps.sh first (installs the MCP SDK)"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp

# The minimal and the canned servers answer with exactly what ks answers.
init='{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
list='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
topic='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.docs.read_topic","arguments":{"topic_id":"builder.step3","detail":"full"}}}'
next='{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3}}}'
mkdir -p "$tmp/canned"
printf '%s\n' "$init" "$list" "$topic" "$next" | "$ks" mcp >"$tmp/all.txt"
sed -n 1p "$tmp/all.txt" >"$tmp/canned/init"
sed -n 2p "$tmp/all.txt" >"$tmp/canned/list"
sed -n 3p "$tmp/all.txt" >"$tmp/canned/read_topic"
sed -n 4p "$tmp/all.txt" >"$tmp/canned/next_operations"
jq -s '{list: .[1].result, calls: {"kestrova.docs.read_topic": .[2].result, "kestrova.workflow.next_operations": .[3].result}}' \
  "$tmp/all.txt" >"$tmp/answers.json"
minimal=(node "$root/bench/mcp_minimal_server.mjs" "$sdk" "$tmp/answers.json")

val() { awk -v k="$1" '$1 == k {print $2}' "$2"; }
for r in $(seq "$rounds"); do
  "$drv" rt "$n" "$ks" mcp >"$tmp/ks.$r"
  "$drv" rt "$n" "${minimal[@]}" >"$tmp/sdk.$r"
  "$drv" rt "$n" "$drv" echo >"$tmp/echo.$r"
  "$drv" rt "$n" "$drv" canned "$tmp/canned" >"$tmp/canned.$r"
  if [ -n "$other" ]; then "$drv" rt "$n" "$other" mcp >"$tmp/other.$r"; fi
done
# Median (low middle for an even count) and range of one figure over the rounds.
stat() {
  for r in $(seq "$rounds"); do val "$1" "$tmp/$2.$r"; done | sort -n |
    awk '{v[NR] = $1} END {printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
median() { stat "$1" "$2" | cut -d' ' -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "round trips per second, median (range) of $rounds rounds of $n"
printf '%-16s %22s %22s %22s %22s\n' "" "ks mcp" "SDK server" "canned answers" "pipe echo"
for k in tools/list read_topic next_operations; do
  printf '%-16s %22s %22s %22s %22s\n' "$k" "$(stat $k ks)" "$(stat $k sdk)" "$(stat $k canned)" "$(stat $k echo)"
done
if [ -n "$other" ]; then
  for k in tools/list read_topic next_operations; do printf '%-16s %22s  (%s)\n' "$k" "$(stat $k other)" "$other"; done
fi
for k in tools/list read_topic next_operations; do
  a=$(median $k ks)
  echo "  $k: ks $(ratio "$a" "$(median $k sdk)")x the SDK server, $(ratio "$a" "$(median $k canned)")x canned, $(ratio "$a" "$(median $k echo)")x echo"
done
echo "  (goals: tools/list >= 0.5x echo, read_topic >= 0.25x echo: about 20,000 a second where the echo does 85,000)"

init=$("$drv" init "$spawns" "$ks" mcp)
version=$("$drv" exec "$spawns" "$ks" --version)
printf '%-34s %14s %14s %7sx\n' "spawn to answer, median ms" "$init" "$version" "$(ratio "$init" "$version")"
echo "  (ks mcp initialize vs ks --version; goal <= 1.2x)"

idle=$(val idle_rss_kb "$tmp/ks.1")
peak=$(/usr/bin/time -f %M "$ks" --version 2>&1 >/dev/null | tail -1)
printf '%-34s %14s %14s %7sx\n' "idle RSS KB vs --version peak" "$idle" "$peak" "$(ratio "$idle" "$peak")"
echo "  (goal <= 2x; the SDK server idles at $(val idle_rss_kb "$tmp/sdk.1") KB)"
