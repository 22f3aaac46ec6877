#!/usr/bin/env bash
# One small GET, as many times in a row as a script would: `ks workflow
# versions <id>` (a plain GET printed as the envelope) against `curl -s` of the
# same URL, side by side in one hyperfine run, with `ks --version` as the
# start-up floor. Also prints the server's own time per request (one curl
# process sending all the requests on one kept-alive connection) and, when
# valgrind and strace are present, instructions and syscalls of one call each.
# Usage: bench/small_get.sh [build-dir] [calls] [server]
#   server: fast (default; small_get_server.py, one write per reply, no Nagle)
#           threaded (reply_server.py, a thread per connection, two writes)
set -euo pipefail
build=${1:-build}
calls=${2:-200}
kind=${3:-fast}
ks=$(realpath "$build/src/ks")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine curl python3
bench_scratch

echo '{"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}]}' > "$tmp/versions.json"
case $kind in
  fast) python3 "$here/small_get_server.py" "$tmp/port" "$tmp/versions.json" & servers+=($!) ;;
  threaded) python3 "$here/reply_server.py" "$tmp/port" "$tmp/versions.json" "$tmp/versions.json" & servers+=($!) ;;
  *) echo "server: fast or threaded"; exit 1 ;;
esac
port=$(wait_port "$tmp/port")
bench_profile "$tmp/home" "$port"

id=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9
url="http://127.0.0.1:$port/api/workflows/$id/versions"
ksrun="$ks --home $tmp/home --profile dev"
$ksrun workflow versions $id > /dev/null || { echo "ks workflow versions failed"; exit 1; }

# The server alone: all requests on one connection from one process.
urls=()
for _ in $(seq "$calls"); do urls+=("$url"); done
s=$(date +%s%N)
curl -sf "${urls[@]}" > /dev/null
e=$(date +%s%N)
awk -v ns=$((e - s)) -v n="$calls" -v k="$kind" \
  'BEGIN { printf "server (%s): %d requests on one connection in %.1f ms, %.3f ms each\n", k, n, ns / 1e6, ns / 1e6 / n }'

hyperfine -N --warmup 3 --runs ${RUNS:-5} \
  -n "$calls x curl -s" "sh -c 'for i in \$(seq $calls); do curl -sf $url > /dev/null || exit 1; done'" \
  -n "$calls x ks workflow versions" "sh -c 'for i in \$(seq $calls); do $ksrun workflow versions $id > /dev/null || exit 1; done'" \
  -n "$calls x ks --version" "sh -c 'for i in \$(seq $calls); do $ks --version > /dev/null || exit 1; done'"

if command -v valgrind >/dev/null; then
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {print $NF}'; }
  echo "instructions per call: curl $(count curl -s "$url"), ks $(count $ksrun workflow versions $id)"
fi
if command -v strace >/dev/null; then
  calls_of() { strace -f -c -o "$tmp/strace" "$@" > /dev/null; awk '/^100.00/ {print $(NF-2)}' "$tmp/strace"; }
  echo "syscalls per call: curl $(calls_of curl -s "$url"), ks $(calls_of $ksrun workflow versions $id)"
fi
