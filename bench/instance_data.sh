#!/usr/bin/env bash
# `ks instance data set` of a body with KEYS keys (default 160,000) against
# a loopback platform, side by side in one run with `ks workflow versions`
# receiving the same bytes and with `curl` sending them (a PUT of the file,
# which shows what the platform itself takes to read the upload), and the
# same at a quarter of the keys to show the growth is linear.
# Goal: set <= 2x versions of the same bytes; time per key flat.
# Usage: bench/instance_data.sh [build-dir] [keys] [runs]
set -euo pipefail
build=${1:-build}
keys=${2:-160000}
runs=${3:-5}
ks=$(realpath "$build/src/ks")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine jq python3 curl /usr/bin/time
bench_scratch

# The body, and the current data the platform holds (the same members and
# its updated_at), for the full and the quarter key count.
python3 - "$tmp" "$keys" <<'PY'
import sys
tmp, keys = sys.argv[1], int(sys.argv[2])
for suffix, n in (("", keys), ("-quarter", keys // 4)):
    members = ",".join('"field_%07d":{"value":"v%d <x>","n":%d.5,"ok":true}' % (i, i, i) for i in range(n))
    open("%s/body%s.json" % (tmp, suffix), "w").write("{" + members + "}\n")
    open("%s/current%s.json" % (tmp, suffix), "w").write(
        '{"updated_at":"2024-05-02T09:00:00Z",' + members + "}\n")
PY

id=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9
ksrun="$ks --home $tmp/home --profile dev"
start_server() {
  rm -f "$tmp/port"
  python3 "$here/data_server.py" "$tmp/port" "$1" & servers+=($!)
  bench_profile "$tmp/home" "$(wait_port "$tmp/port")"
}
stop_server() { kill "${servers[@]}" 2>/dev/null; wait "${servers[@]}" 2>/dev/null || true; servers=(); }

for suffix in "" -quarter; do
  start_server "$tmp/current$suffix.json"
  n=$(( ${#suffix} ? keys / 4 : keys ))
  echo "body: $n keys, $(stat -c %s "$tmp/body$suffix.json") bytes"
  # "Expect:" as ks sends it: the bench server never answers a
  # "100 Continue", and curl would wait a second for one.
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
    -n "ks workflow versions (same bytes)" "sh -c '$ksrun workflow versions $id > /dev/null'" \
    -n "ks instance data set ($n keys)" "sh -c '$ksrun instance data set $id --body $tmp/body$suffix.json > /dev/null'" \
    -n "curl PUT of the body" "sh -c 'curl -sf -H Expect: -T $tmp/body$suffix.json -X PUT http://127.0.0.1:$(cat "$tmp/port")/api/instances/$id/data > /dev/null'"
  jq -r --argjson n "$n" '.results | "set / versions: \(.[1].median / .[0].median | . * 100 | round / 100)x; set / curl PUT: \(.[1].median / .[2].median | . * 100 | round / 100)x; set per key: \(.[1].median / $n * 1e6 | . * 100 | round / 100) us"' "$tmp/result.json"
  /usr/bin/time -f %M -o "$tmp/rss" $ksrun instance data set $id --body "$tmp/body$suffix.json" > /dev/null
  echo "peak RSS ks instance data set: $(tail -1 "$tmp/rss") KB"
  stop_server
done
