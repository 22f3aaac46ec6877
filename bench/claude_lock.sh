#!/usr/bin/env bash
# How long `ks mcp register --agent claude` holds Claude Code's lock,
# ~/.claude.json.lock, on files of several sizes: the time from its mkdir
# to its rmdir, as strace sees the two calls (they alone are stopped), for
# RUNS registrations one after the other; each rewrites the file, so each
# finds it last changed by the run before. Prints the least, the median and
# the most per size, beside the whole run's median wall time, and the same
# for an earlier build in the same rounds.
#
#   bench/claude_lock.sh [BUILD] [RUNS] [OTHER-BUILD] [MB...]
#
# BUILD and OTHER-BUILD are build folders (their src/ks runs); RUNS
# defaults to 15, MB to 2 16 43 (the file is padded with projects, as a
# long-used one is).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"

build=${1:-build}
runs=${2:-15}
other=${3:-}
shift 3 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2 16 43)
needs python3 strace
builds=("$build")
[ -n "$other" ] && builds+=("$other")
for b in "${builds[@]}"; do [ -x "$b/src/ks" ] || { echo "ks not found: $b/src/ks"; exit 1; }; done
bench_scratch

# stats FILE: least, median and most of the numbers in FILE, in ms.
stats() {
  sort -n "$1" | awk '{v[NR]=$1} END {printf "%7.1f %7.1f %7.1f", v[1], v[int((NR+1)/2)], v[NR]}'
}

printf '%-6s %-40s %23s %10s\n' "MB" "ks" "lock held ms (min med max)" "run ms med"
for mb in "${sizes[@]}"; do
  for b in "${builds[@]}"; do
    ks=$(cd "$b" && pwd)/src/ks
    H=$tmp/home-$mb
    rm -rf "$H"
    mkdir -p "$H"
    python3 - "$H/.claude.json" "$mb" <<'PY'
import json, sys
path, mb = sys.argv[1], float(sys.argv[2])
project = {"allowedTools": [], "history": [{"display": "x" * 200, "pastedContents": {}}] * 20}
n = max(1, int(mb * 1e6 / len(json.dumps(project, indent=2))))
json.dump({"numStartups": 3, "projects": {f"/home/me/p{i}": project for i in range(n)}, "mcpServers": {}},
          open(path, "w"), indent=2)
PY
    : >"$tmp/held" && : >"$tmp/wall"
    for _ in $(seq "$runs"); do
      start=$(date +%s%N)
      HOME=$H strace -f -qq --seccomp-bpf -ttt -e trace=mkdir,rmdir -P "$H/.claude.json.lock" -o "$tmp/trace" \
        "$ks" mcp register --agent claude --server "$ks" >/dev/null
      echo "$((($(date +%s%N) - start) / 1000))" | awk '{print $1 / 1000}' >>"$tmp/wall"
      awk '/mkdir\(.*= 0/ {t = $2} /rmdir\(.*= 0/ && t {printf "%.3f\n", ($2 - t) * 1000; t = 0}' "$tmp/trace" \
        >>"$tmp/held"
    done
    printf '%-6s %-40s %23s %10s\n' "$(du -m "$H/.claude.json" | cut -f1)" "$b" "$(stats "$tmp/held")" \
      "$(sort -n "$tmp/wall" | awk '{v[NR]=$1} END {printf "%.0f", v[int((NR+1)/2)]}')"
  done
done
