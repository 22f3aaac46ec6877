#!/usr/bin/env bash
# Tree decoding side by side in one hyperfine run: `bench_json_decode FILE`
# (json::parse into a Value tree, as a reply or an MCP frame is decoded)
# against `python3 -c 'json.load(...)'` of the same bytes, on two documents:
#   records  SIZE MB of reply records (strings with escapes, numbers, small
#            arrays and objects), the shape of bench/large_reply.sh
#   zeros    one array of single-digit values, two bytes a value (the worst
#            case for bytes a node), of ZEROS MiB, as one MCP frame can be
# then each one's median wall time with its range and its mean CPU time
# (user + sys), and the peak RSS of each against the text's size. With a
# second build folder (the tree before a change) its binary runs in the same
# hyperfine run, named "before".
# Usage: bench/json_decode.sh [build-dir] [SIZE-MB] [ZEROS-MiB] [runs] [before-build-dir]
set -euo pipefail
build=${1:-build}
size_mb=${2:-50}
zeros_mib=${3:-64}
runs=${4:-5}
bin=$(realpath -m "$build/bench/bench_json_decode")
before=${5:+$(realpath -m "$5/bench/bench_json_decode")}
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs hyperfine python3 /usr/bin/time
built "$bin" ${before:+"$before"}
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
cmds=()
for doc in records zeros; do
  cmds+=(-n "ks $doc" "$bin $tmp/$doc.json")
  [ -z "$before" ] || cmds+=(-n "before $doc" "$before $tmp/$doc.json")
  cmds+=(-n "python $doc" "python3 -c '$py' $tmp/$doc.json")
done
hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/runs.json" "${cmds[@]}"
python3 - "$tmp/runs.json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = r["times"]
    print("%-15s wall median %.3f s (%.3f-%.3f), CPU mean %.3f s (user %.3f, sys %.3f)" % (
        r["command"], statistics.median(t), min(t), max(t), r["user"] + r["system"], r["user"], r["system"]))
PY
for doc in records zeros; do
  bytes=$(stat -c %s "$tmp/$doc.json")
  for who in ks ${before:+before} python; do
    case $who in
      ks) /usr/bin/time -f %M -o "$tmp/rss" "$bin" "$tmp/$doc.json" 2>/dev/null ;;
      before) /usr/bin/time -f %M -o "$tmp/rss" "$before" "$tmp/$doc.json" 2>/dev/null ;;
      *) /usr/bin/time -f %M -o "$tmp/rss" python3 -c "$py" "$tmp/$doc.json" ;;
    esac
    awk -v r="$(tail -1 "$tmp/rss")" -v b="$bytes" -v w="$who $doc" \
      'BEGIN { printf "peak RSS %-15s %8d KB (%.2fx the text)\n", w, r, r * 1024 / b }'
  done
done
