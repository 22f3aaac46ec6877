#!/usr/bin/env bash
# Tree decoding side by side in one hyperfine run: `bench_json_decode FILE`
# (json::parse into a Value tree, as a reply or an MCP frame is decoded)
# against `python3 -c 'json.load(...)'` of the same bytes, on two documents:
#   records  SIZE MB of reply records (strings with escapes, numbers, small
#            arrays and objects), the shape of bench/large_reply.sh
#   zeros    one array of single-digit values, two bytes a value (the worst
#            case for bytes a node), of ZEROS MiB, as one MCP frame can be
# then each one's median wall time with its range and its mean CPU time
# (user + sys), and the peak RSS of each against the text's size.
# Usage: bench/json_decode.sh [build-dir] [SIZE-MB] [ZEROS-MiB] [runs]
set -euo pipefail
build=${1:-build}
size_mb=${2:-50}
zeros_mib=${3:-64}
runs=${4:-5}
bin=$(realpath "$build/bench/bench_json_decode")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine python3 /usr/bin/time
bench_scratch

python3 "$here/records.py" "$tmp/records.json" "$size_mb"
python3 - "$tmp/zeros.json" "$zeros_mib" <<'PY'
import sys
count = int(sys.argv[2]) * 1024 * 1024 // 2
with open(sys.argv[1], "w") as f:
    f.write("[" + ",".join(["0"] * (count - 1)) + "]")
PY

py='import json,sys; json.load(open(sys.argv[1]))'
for doc in records zeros; do
  echo "$doc: $(stat -c %s "$tmp/$doc.json") bytes"
done
hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/runs.json" \
  -n "ks records" "$bin $tmp/records.json" \
  -n "python records" "python3 -c '$py' $tmp/records.json" \
  -n "ks zeros" "$bin $tmp/zeros.json" \
  -n "python zeros" "python3 -c '$py' $tmp/zeros.json"
python3 - "$tmp/runs.json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = r["times"]
    print("%-15s wall median %.3f s (%.3f-%.3f), CPU mean %.3f s (user %.3f, sys %.3f)" % (
        r["command"], statistics.median(t), min(t), max(t), r["user"] + r["system"], r["user"], r["system"]))
PY
for doc in records zeros; do
  bytes=$(stat -c %s "$tmp/$doc.json")
  for who in ks python; do
    if [ $who = ks ]; then
      /usr/bin/time -f %M -o "$tmp/rss" "$bin" "$tmp/$doc.json" 2>/dev/null
    else
      /usr/bin/time -f %M -o "$tmp/rss" python3 -c "$py" "$tmp/$doc.json"
    fi
    awk -v r="$(tail -1 "$tmp/rss")" -v b="$bytes" -v w="$who $doc" \
      'BEGIN { printf "peak RSS %-15s %8d KB (%.2fx the text)\n", w, r, r * 1024 / b }'
  done
done
