#!/usr/bin/env bash
# Peak memory of a reply held up to the 1 GiB decoded-body cap: a gzip body
# of SIZE MB decoded (default 1100, past the cap, so the exchange is refused
# once it holds 1 GiB) and one just under the cap (1000 MB, kept whole), each
# fetched by `ks workflow versions`. Reports the peak RSS of
# /usr/bin/time -v against the bytes ks held.
# Usage: bench/reply_cap.sh [build-dir] [size-MB]
set -euo pipefail
build=${1:-build}
size_mb=${2:-1100}
ks=$(realpath "$build/src/ks")
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
needs python3 /usr/bin/time
bench_scratch

# A JSON string of SIZE MB, gzip-compressed in pieces (the decoded text never
# sits in this script's memory).
gzip_body() {  # FILE MB
  python3 - "$1" "$2" <<'PY'
import sys, zlib
path, mb = sys.argv[1], int(sys.argv[2])
total = mb * 1024 * 1024
z = zlib.compressobj(6, zlib.DEFLATED, 31)
piece = b"a" * (1 << 20)
with open(path, "wb") as f:
    f.write(z.compress(b'{"data":"'))
    left = total - len(b'{"data":""}')
    while left > 0:
        n = min(left, len(piece))
        f.write(z.compress(piece[:n]))
        left -= n
    f.write(z.compress(b'"}'))
    f.write(z.flush())
PY
}

id=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9
cap=$((1024 * 1024 * 1024))
for mb in "$size_mb" 1000; do
  gzip_body "$tmp/body.gz" "$mb"
  rm -f "$tmp/port"
  python3 "$here/reply_server.py" "$tmp/port" "$tmp/body.gz" "$tmp/body.gz" gzip & servers+=($!)
  port=$(wait_port "$tmp/port")
  bench_profile "$tmp/h$mb" "$port"
  rc=0
  /usr/bin/time -v -o "$tmp/time" "$ks" --home "$tmp/h$mb" --profile dev workflow versions "$id" \
    >/dev/null 2>"$tmp/err" || rc=$?
  rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$tmp/time")
  decoded=$((mb * 1024 * 1024))
  held=$(( decoded < cap ? decoded : cap ))
  # Only the refusal past the cap is measured as a failure; any other outcome
  # ends the bench.
  if (( (rc == 0) != (decoded <= cap) )); then
    echo "ks exited $rc on a $mb MB body: $(head -c 300 "$tmp/err")"
    exit 1
  fi
  awk -v r="$rss" -v h="$held" -v mb="$mb" -v rc="$rc" -v gz="$(stat -c %s "$tmp/body.gz")" 'BEGIN {
    printf "gzip body %d MB decoded (%d bytes sent), exit %d: peak RSS %d KB, %.2fx the %d bytes held\n",
      mb, gz, rc, r, r * 1024 / h, h }'
  [ "$rc" = 0 ] || echo "  ks: $(head -c 300 "$tmp/err")"
  kill "${servers[-1]}" 2>/dev/null || true
done
