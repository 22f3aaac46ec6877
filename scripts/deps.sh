#!/usr/bin/env bash
# Installs the Debian 12 packages ks needs to build, test and benchmark.
set -euo pipefail
pkgs=(g++ cmake make pkg-config git ca-certificates
      libcurl4-openssl-dev libssl-dev libre2-dev libarchive-dev zlib1g-dev
      libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev jq time
      python3)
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
