#!/usr/bin/env bash
# Configures and builds one build folder with all cores.
# Usage: scripts/build.sh <build-dir> [extra cmake arguments...] [-- targets...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$1; shift
cmake_args=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    cmake_args+=("$1"); shift
done

cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
else
    cmake --build "$dir" --parallel "$(nproc)"
fi
