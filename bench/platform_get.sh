#!/usr/bin/env bash
# One platform GET of a 100 MB JSON reply through the client, written as the
# indented response envelope, against `curl | jq .` on the same loopback
# server. Reports wall time and peak RSS (of the largest process).
# Usage: bench/platform_get.sh [build-dir] [size-MB] [runs]
set -euo pipefail
build=${1:-build}
size_mb=${2:-100}
runs=${3:-3}
bin=$build/bench/bench_platform_get
here=$(dirname "$(realpath "$0")")
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
for tool in curl jq python3; do command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }; done
[ -x "$bin" ] || { echo "build $bin first (cmake -DKS_BUILD_BENCH=ON, target bench_platform_get)"; exit 1; }

tmp=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

# A reply shaped like a large listing: objects with strings, escapes,
# numbers written in several forms, nesting.
python3 "$here/records.py" "$tmp/big.json" "$size_mb" --flat
bytes=$(stat -c %s "$tmp/big.json")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tmp" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
url="http://127.0.0.1:$port"

measure() {  # label command...
  local label=$1; shift
  local best_s= best_kb=
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$tmp/t" "$@" >/dev/null
    read -r s kb <"$tmp/t"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
    if [ -z "$best_kb" ] || [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
  printf '%-34s %10s %14s %8.2fx\n' "$label" "$best_s" "$best_kb" "$(awk "BEGIN{print $best_kb*1024/$bytes}")"
}

echo "reply body: $bytes bytes; best wall time of $runs runs, highest peak RSS"
printf '%-34s %10s %14s %9s\n' "command" "wall s" "peak RSS KB" "RSS/body"
measure "ks client + envelope" "$bin" "$url" /big.json
measure "ks client + envelope (copy)" "$bin" "$url" /big.json --copy
measure "curl | jq ." sh -c "curl -sf -H 'Authorization: Bearer x' '$url/big.json' | jq -e ."
