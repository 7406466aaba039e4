#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the bundled sample game headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh build -- ne

game=build/sample
rm -rf "$game"
cp -r sample "$game"
ln -sf "$PWD/build/ne" "$game/ne"
status=0
# The game ends itself; the time limit only guards a headless run against a game that never does.
(cd "$game" && timeout --preserve-status -s TERM "${NE_PLAY_SECONDS:-60}" ./ne "$@") || status=$?
echo "exit status: $status"
echo "log: $game/DebugOutput.txt"
[ -f "$game/DebugOutput.txt" ] && cat "$game/DebugOutput.txt"
shots=$(cd "$game" && ls -1 *.tga *.jpg *.png *.bmp 2>/dev/null || true)
[ -n "$shots" ] && echo "screenshots in $game:" && echo "$shots"
exit $status
