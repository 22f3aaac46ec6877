#!/usr/bin/env bash
# Races `ks mcp register --agent codex` with Codex's own rewrite of a large
# `~/.codex/config.toml` (`codex mcp add`, which reads the file, takes its
# time and writes it back whole, under no lock) and prints how many of the
# registrations ks reported made (exit 0) are missing from the file at the
# end: the changes of ks that Codex's rewrite lost.
#
#   bench/codex_rewrite_race.sh [BUILD] [RACES]
#
# BUILD is the build folder whose src/ks runs (default build); RACES the
# number of races (default 32). Codex is the npm package @openai/codex, found
# on PATH or in $AGENT_BIN (its node_modules/.bin). The file is padded with
# trusted projects to $CODEX_FILE_BYTES (default 2400000), as a long-used one
# is. Each race starts from that file without ks's entry, starts `codex mcp
# add`, and runs ks after a delay that steps through $SPREAD seconds (default
# 1.5) over the races, so that the runs of ks fall before, within and after
# Codex's read-to-write window; the time of one `codex mcp add` on the file
# is printed first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"

build=${1:-build}
races=${2:-32}
ks=$(cd "$build" && pwd)/src/ks
[ -x "$ks" ] || { echo "ks not found: $ks" >&2; exit 1; }
[ -n "${AGENT_BIN:-}" ] && PATH=$AGENT_BIN:$PATH
needs python3 codex
bench_scratch

home=$tmp/home
mkdir -p "$home/.codex"
python3 - "$home/.codex/config.toml" "${CODEX_FILE_BYTES:-2400000}" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    i = 0
    while f.tell() < int(sys.argv[2]):
        f.write(f'[projects."/home/me/projects/p{i:06d}"]\ntrust_level = "trusted"\n\n')
        i += 1
PY
# One install lays the install folder; the races then start from the padded
# file without ks's entry.
cp "$home/.codex/config.toml" "$tmp/base.toml"
HOME=$home "$ks" mcp install --agent codex >/dev/null
start=$(date +%s.%N)
HOME=$home codex mcp add s0 -- /bin/echo r0 >/dev/null 2>&1
printf 'codex mcp add on %s bytes: %.2f s\n' "$(wc -c <"$tmp/base.toml")" "$(echo "$(date +%s.%N) - $start" | bc)"

made=0 lost=0 theirs=0
for i in $(seq "$races"); do
  cp "$tmp/base.toml" "$home/.codex/config.toml"
  HOME=$home codex mcp add "s$i" -- /bin/echo "r$i" >/dev/null 2>&1 &
  adder=$!
  sleep "$(echo "scale=3; ${SPREAD:-1.5} * ($i - 1) / $races" | bc)"
  if HOME=$home "$ks" mcp register --agent codex >/dev/null 2>>"$tmp/ks-errors"; then
    made=$((made + 1))
    wait "$adder" || true
    grep -qx '\[mcp_servers\.kestrova\]' "$home/.codex/config.toml" || lost=$((lost + 1))
  else
    wait "$adder" || true
  fi
  grep -qx "\[mcp_servers\.s$i\]" "$home/.codex/config.toml" || theirs=$((theirs + 1))
done
printf '%6s %10s %10s %12s\n' races ks_exit_0 ks_lost codex_lost
printf '%6s %10s %10s %12s\n' "$races" "$made" "$lost" "$theirs"
[ "$made" -eq "$races" ] || echo "ks failed $((races - made)) times; first: $(head -1 "$tmp/ks-errors")" >&2
