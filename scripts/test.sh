#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh build -DNE_BUILD_TESTS=ON -DNE_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
