#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them; each benchmark family prints
# its ratio against the named peers at the end. Extra arguments go to the
# benchmark binary (for example --benchmark_filter=Hash).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt packages-bench.txt
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target runner_bench
exec "$build/bench/runner_bench" "$@"
