#!/usr/bin/env bash
# Builds zp_bull and runs it on a fresh copy of the example game directory.
# Its own build, without the tests, needs only CMake and a C++17 compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
build="build-demo"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target zp_bull make_player_file >/dev/null
rm -rf demo && cp -r examples/game demo
"./$build/make_player_file" "$(date +%-m)" < demo/players.txt > demo/player.dat
rm demo/players.txt
status=0
(cd demo && "../$build/zp_bull" zarko.cfg) || status=$?
echo "zp_bull exited with status $status"
echo
echo "The ANSI bulletin, as a caller sees it:"
iconv -f CP437 -t UTF-8 demo/zp_bull.ans
printf '\033[0m\n'
echo "Files written in $(pwd)/demo: zp_bull.ans (ANSI), zp_bull.txt (plain), zp_bull.dat, player.dat"
exit "$status"
