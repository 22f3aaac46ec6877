#!/usr/bin/env bash
# The validator test: skipped (exit 77) only when node is absent; missing
# packages are a failure, since scripts/test-deps.sh installs them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v node >/dev/null 2>&1; then
  echo "node not found: OpenAPI validation of the built-in documents skipped (scripts/test-deps.sh installs it)"
  exit 77
fi
if [ ! -d "$here/node_modules/@seriousme/openapi-schema-validator" ]; then
  echo "the OpenAPI validator is not installed in $here; run scripts/test-deps.sh" >&2
  exit 1
fi
exec node "$here/validate.mjs" "$@"
