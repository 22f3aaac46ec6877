#!/usr/bin/env bash
# Time of `ks mcp uninstall` (all three agents) in a HOME whose agents keep
# settings for many project folders: N trusted projects in Codex's user
# file and CLAUDE more in Claude Code's `~/.claude.json` (each folder there,
# empty), run from a folder outside all of them, so that uninstall reads the
# project files of every one and prints its note of the folders read.
# Before each timed run `ks mcp install` puts the program back (not timed).
# Prints, per N, the seconds (hyperfine's mean and spread where it is
# installed, else the least and most of RUNS runs with /usr/bin/time), the
# peak RSS of one run, the length of the note's line and the exit code.
#   bench/uninstall_projects.sh [build-dir] [runs] [N...]   (default: 3; 1000 8000 20000)
# CLAUDE is 3000 unless set in the environment. With STARTING=1 each Claude
# Code project's local scope holds an entry that starts the installed ks,
# which uninstall then keeps, with one warning line for each entry.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-build}
runs=${2:-3}
shift 2 || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 8000 20000)
claude=${CLAUDE:-3000}
starting=${STARTING:-0}
ks=$(cd "$build" && pwd)/src/ks
built "$ks"
needs python3 /usr/bin/time
bench_scratch
H=$tmp/home
away=$tmp/elsewhere
mkdir -p "$H" "$away"

# lay N: a fresh HOME with ks installed for every agent, then N Codex
# projects and $claude Claude Code ones beside the entries ks wrote.
lay() {
  rm -rf "$H"
  mkdir -p "$H"
  (cd "$away" && "$ks" --home "$H" mcp install >/dev/null 2>&1)
  python3 - "$1" "$claude" "$H" "$starting" <<'PY'
import json, os, sys
n, c, home, starting = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
ks = os.path.join(home, ".kestrova", "mcp", "ks")
servers = {"kx": {"command": ks, "args": ["mcp"]}} if starting else {}
def folder(kind, i):
    p = os.path.join(home, "projects", kind, f"{i // 1000:03d}", f"p{i:05d}")
    os.makedirs(p, exist_ok=True)
    return p
cfg = os.path.join(home, ".codex", "config.toml")
with open(cfg, "a") as f:
    for i in range(n):
        f.write(f'\n[projects."{folder("codex", i)}"]\ntrust_level = "trusted"\n')
path = os.path.join(home, ".claude.json")
with open(path) as f:
    doc = json.load(f)
doc["projects"] = {folder("claude", i): {"allowedTools": [], "mcpServers": servers} for i in range(c)}
with open(path, "w") as f:
    json.dump(doc, f, indent=2)
PY
}

install_cmd="cd '$away' && '$ks' --home '$H' mcp install >/dev/null 2>&1"
uninstall_cmd="cd '$away' && '$ks' --home '$H' mcp uninstall"

printf '%7s %7s  %-26s %9s %10s %8s %s\n' codex claude "uninstall" "peak RSS" "note" warnings exit
for n in "${sizes[@]}"; do
  lay "$n"
  # One run that is kept: its exit code, its peak RSS and its note.
  /usr/bin/time -f '%M' -o "$tmp/time" bash -c "$uninstall_cmd" >/dev/null 2>"$tmp/err" && rc=0 || rc=$?
  kb=$(tail -n 1 "$tmp/time")
  note=$(grep -m1 '^warning: uninstall read' "$tmp/err" | wc -c)
  lines=$(grep -c '^warning: kept' "$tmp/err" || true)
  [ "$rc" = 0 ] || { echo "ks mcp uninstall failed (exit $rc):"; cat "$tmp/err"; exit 1; }
  if command -v hyperfine >/dev/null; then
    hyperfine -N --runs "$runs" --prepare "bash -c \"$install_cmd\"" --export-json "$tmp/h.json" \
      "bash -c \"$uninstall_cmd >/dev/null 2>&1\"" >/dev/null 2>&1 ||
      { echo "hyperfine failed"; exit 1; }
    t=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.2f s ± %.2f" % (r["mean"], r["stddev"] or 0))' "$tmp/h.json")
  else
    best="" worst=""
    for _ in $(seq "$runs"); do
      bash -c "$install_cmd"
      /usr/bin/time -f '%e' -o "$tmp/time" bash -c "$uninstall_cmd" >/dev/null 2>&1
      s=$(tail -n 1 "$tmp/time")
      best=$(python3 -c "print(min(float('$s'), float('${best:-$s}')))")
      worst=$(python3 -c "print(max(float('$s'), float('${worst:-$s}')))")
    done
    t="$best .. $worst s"
  fi
  printf '%7s %7s  %-26s %6s KB %8s B %8s %s\n' "$n" "$claude" "$t" "$kb" "$note" "$lines" "$rc"
done
