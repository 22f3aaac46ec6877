#!/usr/bin/env bash
# Packaging a view-source project with `ks view-source package` against
# `tar --sort=name -czf` of the same tree, side by side in one run, with the
# peak resident memory of each.
# Usage: bench/view_package.sh [build-dir] [files] [total-MB]
set -euo pipefail
build=${1:-build}
files=${2:-5000}
mb=${3:-50}
ks=$(realpath "$build/src/ks")
for tool in hyperfine tar python3 /usr/bin/time; do command -v $tool >/dev/null || { echo "needs $tool"; exit 1; }; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/project" "$files" "$mb" <<'PY'
import json, os, random, sys
root, n, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root)
json.dump({"name": "bench-view", "version": "1.0.0", "private": True,
           "scripts": {"build": "vite build"},
           "dependencies": {"@kestrova-ai/view-sdk": "^1.0.0", "react": "^18.3.1"}}, open(os.path.join(root, "package.json"), "w"))
rnd = random.Random(7)
per = mb * 1024 * 1024 // n
words = [("word%d " % i).encode() for i in range(500)]
for i in range(n):
    d = os.path.join(root, "src", "m%02d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    # Source-like text: compressible, but not trivially.
    body = b"".join(rnd.choice(words) for _ in range(per // 6))[:per]
    with open(os.path.join(d, "f%05d.js" % i), "wb") as f:
        f.write(body)
PY
echo "tree: $(du -sb "$tmp/project" | cut -f1) bytes in $(find "$tmp/project" -type f | wc -l) files"
hyperfine -N --warmup 1 --runs 5 \
  -n "tar --sort=name -czf" "tar --sort=name -czf $tmp/t.tar.gz -C $tmp/project ." \
  -n "ks view-source package" "$ks --home $tmp view-source package $tmp/project --out $tmp/k.tar.gz"
/usr/bin/time -f %M -o "$tmp/rss" tar --sort=name -czf "$tmp/t.tar.gz" -C "$tmp/project" .
echo "peak RSS tar: $(cat "$tmp/rss") KB"
/usr/bin/time -f %M -o "$tmp/rss" "$ks" --home "$tmp" view-source package "$tmp/project" --out "$tmp/k.tar.gz" >/dev/null
echo "peak RSS ks: $(cat "$tmp/rss") KB"
echo "archives: tar $(stat -c %s "$tmp/t.tar.gz") bytes, ks $(stat -c %s "$tmp/k.tar.gz") bytes"
