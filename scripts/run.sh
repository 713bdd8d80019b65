#!/usr/bin/env bash
# Installs what building and running need (scripts/packages.txt), builds the
# runner and the game's data file (game/manifest.json and the files
# game/tools/content.py makes) and runs the game. With no
# display the runner uses SDL's offscreen video driver and the dummy audio
# driver. Extra arguments go to the runner.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt

build="$root/build"
# Neither the tests nor the benchmarks: their packages are not installed here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_BUILD_TESTS=OFF -DRUNNER_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target runner datawin soundgen
# The game's content (manifest, shaders and the generated pictures, sounds
# and collision files) is made in build/content, then built into data.win beside
# the runner, with the collision files (tiledata/) beside it.
python3 "$root/game/tools/content.py" "$build/content" "$build/tools/soundgen/soundgen"
"$build/tools/datawin/datawin" build "$build/content/manifest.json" -o "$build/src/data.win"
rm -rf "$build/src/tiledata"
cp -r "$build/content/tiledata" "$build/src/tiledata"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
  export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
fi
exec "$build/src/runner" "$@"
