#!/usr/bin/env bash
# Installs the Debian 12 packages ks needs to build, test and benchmark.
set -euo pipefail
pkgs=(g++ cmake make pkg-config git ca-certificates
      libcurl4-openssl-dev libssl-dev libre2-dev libarchive-dev zlib1g-dev
      libtomlplusplus-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev jq time
      python3 clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Node.js and npm run the interop tests' peers (an independent OpenAPI
# validator, the MCP SDK client). A node already on the machine is used as it
# is; otherwise Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm
fi
# The peers' packages, exactly as their lock files pin them.
root="$(cd "$(dirname "$0")/.." && pwd)"
for lock in "$root"/tests/interop/*/package-lock.json; do
  [ -f "$lock" ] || continue
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done
