#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. Run as root on Debian 12.
# Usage: scripts/deps.sh [fuzz|bench]   ("fuzz" adds clang and its sanitizer runtime; "bench" adds
# Bullet, the physics library the benchmarks measure ours against)
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config
          liblua5.1-0-dev lua5.1 libtinyxml-dev libstb-dev
          libgtest-dev googletest libbenchmark-dev zlib1g-dev)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang libclang-rt-14-dev)
elif [ "${1:-}" = bench ]; then
    packages+=(libbullet-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Another install holding the package lock is waited for (up to NE_APT_LOCK_SECONDS, 10 minutes by
    # default) instead of failing at once.
    lock=(-o "DPkg::Lock::Timeout=${NE_APT_LOCK_SECONDS:-600}")
    apt-get "${lock[@]}" update -qq
    apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
