#!/usr/bin/env bash
# Re-indents a generated reply body of about 100 MB with ks's JSON writer and
# with `jq .`, and prints wall time, throughput and peak memory of both.
#
#   bench/json_reindent.sh [BENCH_BINARY] [MEGABYTES]
#
# BENCH_BINARY defaults to build/bench/bench_json_reindent.
set -euo pipefail

bin=${1:-build/bench/bench_json_reindent}
mb=${2:-100}
if [[ ! -x $bin ]]; then
  echo "bench binary not found: $bin (build target bench_json_reindent)" >&2
  exit 1
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time" >&2; exit 1; }
command -v jq >/dev/null || { echo "needs jq" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
body=$dir/body.json
"$bin" gen "$body" "$mb"
size=$(stat -c %s "$body")

# measure LABEL COMMAND...: runs the command with stdout to /dev/null.
measure() {
  local label=$1
  shift
  /usr/bin/time -v -o "$dir/time.txt" "$@" >/dev/null 2>"$dir/stderr.txt" || {
    echo "$label failed:" >&2
    cat "$dir/stderr.txt" >&2
    exit 1
  }
  awk -v label="$label" -v size="$size" '
    /Elapsed \(wall clock\)/ {
      n = split($NF, t, ":"); s = 0
      for (i = 1; i <= n; i++) s = s * 60 + t[i]
      wall = s
    }
    /Maximum resident set size/ { rss = $NF }
    END {
      printf "%-10s wall %7.3f s  throughput %8.1f MB/s  peak RSS %7.1f MB (%.2fx body)\n",
        label, wall, size / wall / 1e6, rss / 1024, rss * 1024 / size
    }' "$dir/time.txt"
}

echo "body: $size bytes"
measure "ks" "$bin" reindent "$body"
sed 's/^/           /' "$dir/stderr.txt"
measure "jq ." jq . "$body"
