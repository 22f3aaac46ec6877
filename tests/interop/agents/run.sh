#!/usr/bin/env bash
# The coding agents' own readers against ks mcp status: skipped (exit 77)
# where node or the agents pinned here (installed by scripts/test-deps.sh)
# are absent. A pattern after the program runs only the rows it names.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null 2>&1; then
  echo "node not found: the agents check of ks mcp status skipped (scripts/test-deps.sh installs it)"
  exit 77
fi
for agent in codex claude opencode; do
  if [ ! -x "$here/node_modules/.bin/$agent" ]; then
    echo "$agent is not installed in $here: the agents check of ks mcp status skipped (scripts/test-deps.sh installs it)"
    exit 77
  fi
done
exec node "$here/check.mjs" "$1" "$here/node_modules/.bin" "${@:2}"
