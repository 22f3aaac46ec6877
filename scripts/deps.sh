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
  if [ "$(id -u)" -ne 0 ]; then
    # A user without sudo (a fresh Debian 12 whose root has a password) gets
    # the packages named and the ways to install them, not a shell's "sudo:
    # command not found".
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$0: missing packages: ${missing[*]}" >&2
      echo "$0: installing them needs root, and sudo is not installed: run this script as root (su -c $0), or as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
