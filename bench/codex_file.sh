#!/usr/bin/env bash
# Time of `ks mcp register` and `ks mcp uninstall --agent codex` on large
# Codex files: KEYS keys after the end marker (which registering refuses,
# naming the first one's line), the same keys in a table of the user's
# (which both rewrite), and a document nested too deep (refused at once).
#   bench/codex_file.sh [build-dir] [KEYS...]   (default: 20000 80000 160000)
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000 80000 160000)
ks=$build/src/ks
[ -x "$ks" ] || { echo "ks not found: $ks"; exit 1; }
command -v python3 >/dev/null || { echo "needs python3"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
H=$tmp/home
mkdir -p "$H/.codex" "$H/.kestrova/mcp"
printf '#!/bin/sh\nexit 0\n' >"$H/.kestrova/mcp/ks"
chmod +x "$H/.kestrova/mcp/ks"
cfg=$H/.codex/config.toml

# make KIND KEYS: writes the file.
make() {
  python3 - "$1" "$2" "$cfg" <<'PY'
import sys
kind, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
begin, end = "# BEGIN Kestrova design-time-agent MCP", "# END Kestrova design-time-agent MCP"
block = f'{begin}\n[mcp_servers.kestrova]\ncommand = "/old"\nargs = ["mcp"]\n{end}\n'
keys = "".join(f"k{i} = {i}\n" for i in range(n))
with open(path, "w") as f:
    if kind == "after-end":
        f.write(block + keys)
    elif kind == "user-table":
        f.write("[user]\n" + keys + "\n" + block)
    else:
        f.write(".".join(["a"] * n) + " = 1\n" + block)
PY
}

# run VERB: prints the seconds, the peak RSS and the exit code of one run.
run() {
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$ks" --home "$H" mcp "$1" --agent codex >/dev/null 2>&1 && rc=0 || rc=$?
  read -r secs kb < <(tail -n 1 "$tmp/time")
  printf '%8s s %8s KB  exit %s' "$secs" "$kb" "$rc"
}

printf '%-11s %8s %9s  %-31s %s\n' kind keys bytes register uninstall
for kind in after-end user-table deep-key; do
  for n in "${sizes[@]}"; do
    make "$kind" "$n"
    bytes=$(stat -c %s "$cfg")
    r=$(run register)
    make "$kind" "$n"
    rm -f "$cfg.ks-backup"
    u=$(run uninstall)
    printf '%-11s %8s %9s  %-31s %s\n' "$kind" "$n" "$bytes" "$r" "$u"
  done
done
