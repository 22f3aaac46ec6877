#!/usr/bin/env bash
# ks mcp against a minimal server built with the official MCP TypeScript SDK
# (the one tests/interop/mcp pins; scripts/test-deps.sh installs it), in one run:
# round trips per second of tools/list and of one local tool call over stdio
# pipes, time from spawn to the initialize answer against `ks --version`, and
# the idle server's resident memory against the peak of `ks --version`.
# Usage: bench/mcp.sh [build-dir] [round-trips] [spawns]
set -euo pipefail
build=${1:-build}
n=${2:-5000}
spawns=${3:-100}
root="$(cd "$(dirname "$0")/.." && pwd)"
ks=$build/src/ks
drv=$build/bench/bench_mcp_roundtrip
sdk=$root/tests/interop/mcp
[ -d "$sdk/node_modules/@modelcontextprotocol/sdk" ] || { echo "run scripts/test-deps.sh first (installs the MCP SDK)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp

# The minimal server answers with exactly what ks answers.
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrova.workflow.next_operations","arguments":{"step_number":3}}}' \
  | "$ks" mcp | jq -s '{list: .[0].result, call: .[1].result}' >"$tmp/answers.json"
minimal=(node "$root/bench/mcp_minimal_server.mjs" "$sdk" "$tmp/answers.json")

"$drv" rt "$n" "$ks" mcp >"$tmp/ks.txt"
"$drv" rt "$n" "${minimal[@]}" >"$tmp/min.txt"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", a / b}'; }
val() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

printf '%-34s %14s %14s %8s\n' "round trips per second" "ks mcp" "SDK server" "ratio"
for k in tools/list tools/call; do
  a=$(val $k "$tmp/ks.txt"); b=$(val $k "$tmp/min.txt")
  printf '%-34s %14s %14s %7sx\n' "$k" "$a" "$b" "$(ratio "$a" "$b")"
done

init=$("$drv" init "$spawns" "$ks" mcp)
version=$("$drv" exec "$spawns" "$ks" --version)
printf '%-34s %14s %14s %7sx\n' "spawn to answer, median ms" "$init" "$version" "$(ratio "$init" "$version")"
echo "  (ks mcp initialize vs ks --version; goal <= 3x)"

idle=$(val idle_rss_kb "$tmp/ks.txt")
peak=$(/usr/bin/time -f %M "$ks" --version 2>&1 >/dev/null | tail -1)
printf '%-34s %14s %14s %7sx\n' "idle RSS KB vs --version peak" "$idle" "$peak" "$(ratio "$idle" "$peak")"
echo "  (goal <= 2x; the SDK server idles at $(val idle_rss_kb "$tmp/min.txt") KB)"
