#!/usr/bin/env bash
# `ks workflow diff` of two large exports, side by side in one run with
# `jq -S . a > /dev/null` of one of them (reading and sorting one file), and
# the peak RSS of ks against the two files together.
# Goal: within 3x the jq time; peak RSS <= 4x the two files.
# Usage: bench/diff.sh [build-dir] [size-MB] [runs]
set -euo pipefail
build=${1:-build}
size_mb=${2:-100}
runs=${3:-3}
ks=$(realpath "$build/src/ks")
for tool in hyperfine jq python3 /usr/bin/time; do command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two exports shaped like a large listing; the second changes one record in
# a thousand and drops the last few.
python3 - "$tmp" "$size_mb" <<'PY'
import sys
tmp, mb = sys.argv[1], int(sys.argv[2])
target = mb * 1024 * 1024
for name, variant in (("a.json", False), ("b.json", True)):
    with open("%s/%s" % (tmp, name), "w") as f:
        f.write('{"data":{"updated_at":"2024-05-02T09:00:00Z","branch_name":"main","items":[')
        n, i = 0, 0
        while n < target - (4096 if variant else 0):
            label = -i if variant and i % 1000 == 7 else i
            rec = ('{"id":"%08d-aaaa-bbbb-cccc-%012d","name":"workflow \\"%d\\" <draft> & co",'
                   '"score":%d.50,"ratio":1.5e-3,"tags":["a","b","c"],"nested":{"ok":true,"n":null,'
                   '"text":"caf\\u00e9 line\\nbreak"}}') % (i, i, label, i)
            if i: f.write(",")
            f.write(rec)
            n += len(rec) + 1
            i += 1
        f.write(']}}\n')
PY
a=$tmp/a.json b=$tmp/b.json
bytes=$(( $(stat -c %s "$a") + $(stat -c %s "$b") ))
echo "files: $(stat -c %s "$a") + $(stat -c %s "$b") bytes"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n "jq -S . a > /dev/null" "sh -c 'jq -S . $a > /dev/null'" \
  -n "ks workflow diff --from a --to b" "sh -c '$ks workflow diff --from $a --to $b > /dev/null'"
jq -r '.results | "ks / jq: \(.[1].median / .[0].median | . * 100 | round / 100)x (median \(.[1].median | . * 100 | round / 100) s against \(.[0].median | . * 100 | round / 100) s)"' "$tmp/result.json"
HOME=$tmp /usr/bin/time -f %M -o "$tmp/rss" "$ks" workflow diff --from "$a" --to "$b" > "$tmp/out.json"
rss=$(tail -1 "$tmp/rss")
awk -v r="$rss" -v b="$bytes" 'BEGIN { printf "peak RSS ks: %d KB (%.2fx the two files)\n", r, r * 1024 / b }'
echo "changes: $(jq .summary.total "$tmp/out.json")"
/usr/bin/time -f %M -o "$tmp/rss" jq -S . "$a" > /dev/null
awk -v r="$(tail -1 "$tmp/rss")" 'BEGIN { printf "peak RSS jq -S . a: %d KB\n", r }'
