#!/usr/bin/env bash
# The MCP client interop test: skipped (exit 77) only when node is absent;
# missing packages are a failure, since scripts/test-deps.sh installs them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null 2>&1; then
  echo "node not found: MCP SDK interop test of ks mcp skipped (scripts/test-deps.sh installs it)"
  exit 77
fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "the MCP SDK is not installed in $here; run scripts/test-deps.sh" >&2
  exit 1
fi
exec node "$here/client.mjs" "$@"
