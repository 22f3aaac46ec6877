#!/usr/bin/env bash
# Runs each coding agent's own `mcp add` in a loop while `ks mcp install
# --agent <agent>` runs in a loop beside it, both on one HOME, and prints how
# many of the servers the agent said it added are missing from its file at
# the end: the agent's writes that ks's rewrites lost.
#
#   bench/agent_write_race.sh [BUILD] [AGENT...]
#
# BUILD is the build folder whose src/ks runs (default build); AGENT is
# claude, codex or opencode (default all three). The agents are the npm
# packages @anthropic-ai/claude-code, @openai/codex and opencode-ai, found on
# PATH or in $AGENT_BIN (their node_modules/.bin). Counts: $CLAUDE_ADDS (30),
# $CODEX_ADDS (100), $OPENCODE_ADDS (20) adds; ks runs until the agent's loop
# ends, at most ten times as often. The Claude file is padded to about
# 1.4 MB, as a long-used one is, which widens every writer's window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"

build=${1:-build}
shift || true
agents=("$@")
[ ${#agents[@]} -gt 0 ] || agents=(claude codex opencode)
ks=$(cd "$build" && pwd)/src/ks
[ -x "$ks" ] || { echo "ks not found: $ks" >&2; exit 1; }
[ -n "${AGENT_BIN:-}" ] && PATH=$AGENT_BIN:$PATH
needs python3 "${agents[@]}"
bench_scratch

# lay AGENT HOME: the agent's file as a user who has used it a while has it.
lay() {
  case $1 in
    claude)
      python3 - "$2/.claude.json" <<'EOF'
import json, sys
projects = {f"/home/me/p{i}": {"allowedTools": [], "history": [{"display": "x" * 200}] * 5} for i in range(1200)}
json.dump({"numStartups": 3, "projects": projects, "mcpServers": {}}, open(sys.argv[1], "w"), indent=2)
EOF
      ;;
    codex)
      mkdir -p "$2/.codex"
      for i in $(seq 200); do printf '[projects."/home/me/p%d"]\ntrust_level = "trusted"\n\n' "$i"; done \
        > "$2/.codex/config.toml"
      ;;
    opencode)
      mkdir -p "$2/.config/opencode"
      printf '{\n  "$schema": "https://opencode.ai/config.json"\n}\n' > "$2/.config/opencode/opencode.json"
      ;;
  esac
}

# add AGENT HOME N: the agent's own command adding server N.
add() {
  case $1 in
    claude) HOME=$2 claude mcp add -s user "c$3" -- /bin/echo "r$3" ;;
    codex) HOME=$2 codex mcp add "s$3" -- /bin/echo "r$3" ;;
    opencode) HOME=$2 opencode mcp add "o$3" -- /bin/echo "r$3" </dev/null ;;
  esac
}

# present AGENT HOME: the names of the agent's servers in its file.
present() {
  case $1 in
    claude) python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1])).get("mcpServers", {})))' \
      "$2/.claude.json" ;;
    codex) sed -n 's/^\[mcp_servers\.\([a-z0-9]*\)\]$/\1/p' "$2/.codex/config.toml" ;;
    opencode) python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1])).get("mcp", {})))' \
      "$2/.config/opencode/opencode.json" ;;
  esac
}

printf '%-9s %6s %6s %6s %6s\n' agent adds added ks lost
for agent in "${agents[@]}"; do
  case $agent in
    claude) n=${CLAUDE_ADDS:-30} prefix=c ;;
    codex) n=${CODEX_ADDS:-100} prefix=s ;;
    opencode) n=${OPENCODE_ADDS:-20} prefix=o ;;
    *) echo "unknown agent: $agent" >&2; exit 1 ;;
  esac
  home=$tmp/$agent
  mkdir -p "$home"
  lay "$agent" "$home"
  # One install first, so the loop measures rewrites, not the first copy.
  HOME=$home "$ks" mcp install --agent "$agent" >/dev/null
  (
    for i in $(seq "$n"); do
      if add "$agent" "$home" "$i" >/dev/null 2>&1; then echo "$i"; fi
    done >"$home.added"
  ) &
  adder=$!
  runs=0 failed=0
  while kill -0 "$adder" 2>/dev/null && [ "$runs" -lt $((n * 10)) ]; do
    HOME=$home "$ks" mcp install --agent "$agent" >/dev/null 2>>"$home.ks-errors" || failed=$((failed + 1))
    runs=$((runs + 1))
  done
  wait "$adder"
  added=$(wc -l <"$home.added")
  lost=0
  have=$(present "$agent" "$home")
  while read -r i; do
    grep -qx "$prefix$i" <<<"$have" || lost=$((lost + 1))
  done <"$home.added"
  grep -qx kestrova <<<"$have" || echo "$agent: kestrova is missing at the end" >&2
  printf '%-9s %6s %6s %6s %6s\n' "$agent" "$n" "$added" "$runs" "$lost"
  [ "$failed" -eq 0 ] || echo "$agent: $failed ks runs failed; first: $(head -1 "$home.ks-errors")" >&2
done
