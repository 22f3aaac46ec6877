#!/usr/bin/env bash
# Large replies through the commands users run, side by side in one run:
#   ks workflow versions <id>   (a plain GET printed as the envelope)
#   ks workflow inspect <id>    (GET, staleness check, envelope)
# against `curl -s URL > /dev/null` (the transfer floor) and
# `curl -s URL | jq .`, on loopback servers sending a JSON reply of SIZE MB.
# Small GETs in a row, ks against curl: bench/small_get.sh.
# Usage: bench/large_reply.sh [build-dir] [size-MB]
set -euo pipefail
build=${1:-build}
size_mb=${2:-100}
ks=$(realpath "$build/src/ks")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine curl jq python3 /usr/bin/time
bench_scratch

python3 "$here/records.py" "$tmp/big.json" "$size_mb"
echo '{"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}]}' > "$tmp/versions.json"

# Two servers at once, so that all four commands run side by side in one
# hyperfine run: "big" answers every GET with the big file (the versions
# command's reply); "inspect" answers the details with the big file and the
# versions lookup of the staleness check with a small list.
start_server() {  # NAME DETAILS VERSIONS
  rm -f "$tmp/port"
  python3 "$here/reply_server.py" "$tmp/port" "$2" "$3" & servers+=($!)
  port=$(wait_port "$tmp/port")
  bench_profile "$tmp/$1" "$port"
}

id=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9
start_server big "$tmp/big.json" "$tmp/big.json"
url="http://127.0.0.1:$port/api/workflows/$id/versions"
start_server inspect "$tmp/big.json" "$tmp/versions.json"
versions="$ks --home $tmp/big --profile dev workflow versions $id"
inspect="$ks --home $tmp/inspect --profile dev workflow inspect $id"
bytes=$(stat -c %s "$tmp/big.json")
echo "reply: $bytes bytes"
hyperfine -N --warmup 1 --runs 5 \
  -n "curl > /dev/null" "sh -c 'curl -sf $url > /dev/null'" \
  -n "ks workflow versions" "sh -c '$versions > /dev/null'" \
  -n "ks workflow inspect" "sh -c '$inspect > /dev/null 2>$tmp/inspect.err'" \
  -n "curl | jq ." "sh -c 'curl -sf $url | jq -e . > /dev/null'"
echo "inspect warning line: $(grep -c config-staleness "$tmp/inspect.err" || true) (1 expected: the deployed tag is older)"
for cmd in versions inspect; do
  /usr/bin/time -f %M -o "$tmp/rss" ${!cmd} > /dev/null 2>/dev/null
  rss=$(tail -1 "$tmp/rss")
  awk -v r="$rss" -v b="$bytes" -v c="$cmd" 'BEGIN { printf "peak RSS ks workflow %s: %d KB (%.2fx the body)\n", c, r, r * 1024 / b }'
done

