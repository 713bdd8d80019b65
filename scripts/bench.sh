#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them: runner_bench, whose
# benchmark families print their ratio against the named peers at the end,
# then game_bench, the game of game/ played unpaced. Extra arguments go to
# both benchmark binaries (for example --benchmark_filter=Hash).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt packages-bench.txt
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target runner_bench game_bench
"$build/bench/runner_bench" "$@"
exec "$build/bench/game_bench" "$@"
