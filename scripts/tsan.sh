#!/usr/bin/env bash
# Builds the runner and the game data builder with ThreadSanitizer (in their
# own build directory) and runs the instance churn room on it offscreen: a
# room where 50,000 instances are created and 50,000 destroyed every frame, so
# that the collector's thread frees instances while the main thread makes and
# registers new ones. Fails on any sanitizer report or a wrong run. Not part
# of scripts/test.sh: the sanitized build and the run take minutes.
#
#   ./scripts/tsan.sh [BATCH [FRAMES]]     (defaults: 50000 a frame, 12 frames)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_TSAN=ON
cmake --build "$build" --parallel "$(nproc)" --target runner datawin

# Mesa's software rasteriser draws on one thread: its own threads are not
# instrumented and only slow the run down.
export LP_NUM_THREADS=0
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
python3 "$root/tests/e2e/instance_churn.py" "$build/src/runner" "$build/tools/datawin/datawin" "$@"
