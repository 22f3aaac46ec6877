#!/usr/bin/env bash
# Installs the Debian 12 packages that building ks needs (scripts/build.sh),
# and any package named on the command line along with them. The tests,
# benchmarks and fuzz targets need more: scripts/test-deps.sh.
set -euo pipefail
# python3 generates the built-in docs tree at build time; git gives the
# version record its commit (and the git guard runs it); ca-certificates is
# the trust store of every HTTPS call. Ninja is scripts/build.sh's generator;
# make is CMake's default one, which the MCP installer's build of a module
# (KS_CLI_MODULE) uses.
pkgs=(g++ cmake ninja-build make pkg-config git ca-certificates python3
      libcurl4-openssl-dev libssl-dev libre2-dev zlib1g-dev libtomlplusplus-dev
      "$@")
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
