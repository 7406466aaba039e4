#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the bundled sample game headless, with a
# leaderboard server on 127.0.0.1 for the game's one entry, started before the game and stopped after.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh build -- ne ne_leaderboard_server

game=build/sample
rm -rf "$game"
cp -r sample "$game"
ln -sf "$PWD/build/ne" "$game/ne"

# The server announces its port once it listens; the game is started only then.
server_log=build/leaderboard-server.txt
build/tools/ne_leaderboard_server "${NE_PLAY_SECONDS:-60}" >"$server_log" 2>&1 &
server=$!
# The server ends by itself once it has answered; it is given a moment to print what it received.
stop_server() {
    for _ in $(seq 40); do kill -0 "$server" 2>/dev/null || break; sleep 0.05; done
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_log")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
leaderboard=()
if [ -n "$port" ]; then
    leaderboard=(-leaderboard "127.0.0.1:$port")
else
    echo "the leaderboard server did not start; playing without it"
fi

status=0
# The game ends itself; the time limit only guards a headless run against a game that never does.
(cd "$game" && timeout --preserve-status -s TERM "${NE_PLAY_SECONDS:-60}" ./ne "$@" "${leaderboard[@]}") || status=$?
stop_server
trap - EXIT
log="$game/DebugOutput.txt"
# The game's own lines and its leaderboard exchange; the whole log stays in the game folder.
if [ -f "$log" ]; then
    echo "game log ([SAMPLE] and leaderboard lines):"
    grep -E '^\[(SAMPLE|WINSOCK)\]' "$log" || true
fi
echo "leaderboard server ($server_log):"
sed 's/^/  /' "$server_log"
shots=$(cd "$game" && ls -1 *.tga *.jpg *.png *.bmp 2>/dev/null || true)
[ -n "$shots" ] && echo "screenshots in $game: $(echo $shots)"
echo "whole log: $log"
echo "exit status: $status"
exit $status
