#!/usr/bin/env bash
# Builds with ThreadSanitizer (in its own build directory) only what its runs
# need, and fails on any sanitizer report or a wrong run:
#
#   async  the tests of work that threads hand to the main thread (the
#          async_tests program: HTTP requests, asynchronous events and
#          buffers, with the unit-test filter below), then the end-to-end
#          tests test_http*.py and test_*async*.py on the sanitized runner.
#          A short run; CI (scripts/test.sh) runs it.
#   churn  the instance churn room, offscreen: a room where 50,000
#          instances are created and 50,000 destroyed every frame, so that
#          the collector's thread frees instances while the main thread
#          makes and registers new ones. Takes minutes; not run by CI.
#
#   ./scripts/tsan.sh                      (async, then churn with its defaults)
#   ./scripts/tsan.sh async
#   ./scripts/tsan.sh churn [BATCH [FRAMES]]   (defaults: 50000 a frame, 12 frames)
#   ./scripts/tsan.sh [BATCH [FRAMES]]         (async, then churn so)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt packages-test.txt

runs=(async churn)
case "${1:-}" in
async)
  runs=(async)
  shift
  ;;
churn)
  runs=(churn)
  shift
  ;;
esac

build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_TSAN=ON \
  -DRUNNER_BUILD_BENCH=OFF
targets=(bytecode_runner datawin)
[[ " ${runs[*]} " == *" async "* ]] && targets+=(async_tests)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

# Mesa's software rasteriser draws on one thread: its own threads are not
# instrumented and only slow the run down.
export LP_NUM_THREADS=0
# Reports go to files (one per process that has any), so that one from a
# child process whose exit code a test does not look at fails the run too.
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 log_path=$reports/report ${TSAN_OPTIONS:-}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

# Runs the command; fails when it failed or any process left a report.
checked() {
  local status=0
  "$@" || status=$?
  if compgen -G "$reports/report*" > /dev/null; then
    cat "$reports"/report* >&2
    echo "tsan.sh: ThreadSanitizer reports from: $*" >&2
    exit 1
  fi
  [[ $status -eq 0 ]] || exit "$status"
}

for run in "${runs[@]}"; do
  case "$run" in
  async)
    checked "$build/tests/async_tests" --gtest_filter='HttpClientTest.*:*Http*:*Async*'
    for test in "$root"/tests/e2e/test_http*.py "$root"/tests/e2e/test_*async*.py; do
      [[ -e "$test" ]] || continue
      RUNNER_BIN="$build/tests/helpers/bytecode_runner" DATAWIN_BIN="$build/tools/datawin/datawin" \
        checked python3 "$test"
    done
    ;;
  churn)
    checked python3 "$root/tests/e2e/instance_churn.py" "$build/tests/helpers/bytecode_runner" "$build/tools/datawin/datawin" "$@"
    ;;
  esac
done
