#!/usr/bin/env bash
# Installs what the test suite, the benchmarks and the fuzz targets need on
# top of the build's packages (scripts/deps.sh): GoogleTest, cpp-httplib for
# the fake platform, lld for the checked test builds, clang with libFuzzer,
# clang-format and clang-tidy (scripts/format.sh, scripts/check_naming.sh),
# the tools the bench scripts call, the openssl command (the trust-store
# test makes its test authorities and server certificate with it), and the
# interop tests' npm peers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" libgtest-dev libgmock-dev libcpp-httplib-dev jq time lld \
  clang libclang-rt-14-dev clang-format clang-tidy openssl

# Node.js and npm run the interop tests' peers (an independent OpenAPI
# validator, the MCP SDK client). A node already on the machine is used as it
# is; otherwise Debian's, through deps.sh (root, sudo, or what to do).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  "$root/scripts/deps.sh" nodejs npm
fi
# The peers' packages, exactly as their lock files pin them.
for lock in "$root"/tests/interop/*/package-lock.json; do
  [ -f "$lock" ] || continue
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done
