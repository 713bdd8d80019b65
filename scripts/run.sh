#!/usr/bin/env bash
# Installs what building and running need (scripts/packages.txt), builds the
# runner and the game's data file
# (game/manifest.json) and runs the game. With no
# display the runner uses SDL's offscreen video driver and the dummy audio
# driver. Extra arguments go to the runner.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt

build="$root/build"
# Neither the tests nor the benchmarks: their packages are not installed here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_BUILD_TESTS=OFF -DRUNNER_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target runner datawin
# The game's data file, built from game/, goes beside the runner as data.win.
"$build/tools/datawin/datawin" build "$root/game/manifest.json" -o "$build/src/data.win"
# The collision tile set and its collision files (tiledata/) go beside it.
python3 "$root/game/tools/tiledata.py" "$build/src"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
  export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
fi
exec "$build/src/runner" "$@"
