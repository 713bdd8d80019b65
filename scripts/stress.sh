#!/usr/bin/env bash
# Stress runs: long runs that look for faults which show once in many tries
# (memory corrupted by two threads, a race at start-up). Not part of the test
# suite nor of CI; each fails on any wrong run or sanitizer report.
#
#   startup  the shipped game started many times side by side offscreen
#            (tests/e2e/startup_stress.py), each run with an empty cache
#            folder, playing through the window and swap-chain resize of its
#            first frames and ending itself: on the sanitizer build
#            (build-asan), on a sanitizer build whose memory manager hands
#            every block to malloc (build-asan-malloc: the pools pack small
#            blocks side by side, so only there does an overrun of one meet a
#            red zone), then on the thread-sanitizer build (build-tsan).
#   churn    the instance churn room on the thread-sanitizer build
#            (scripts/tsan.sh churn).
#
#   ./scripts/stress.sh                                (startup, then churn)
#   ./scripts/stress.sh startup [RUNS [PARALLEL [FRAMES]]]   (defaults: 64, the cores, 300)
#   ./scripts/stress.sh churn [BATCH [FRAMES]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

runs=(startup churn)
case "${1:-}" in
startup | churn)
  runs=("$1")
  shift
  ;;
esac

startup() {
  "$root/scripts/install-deps.sh" packages.txt packages-test.txt
  local targets=(game_probe_runner datawin soundgen)
  local asan="$root/build-asan"
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_SANITIZE=ON -DRUNNER_WERROR=ON
  cmake --build "$asan" --parallel "$(nproc)" --target "${targets[@]}"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" \
    python3 "$root/tests/e2e/startup_stress.py" "$asan/tests/helpers/game_probe_runner" \
    "$asan/tools/datawin/datawin" "$asan/tools/soundgen/soundgen" "$@"

  local direct="$root/build-asan-malloc"
  cmake -S "$root" -B "$direct" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_SANITIZE=ON -DRUNNER_WERROR=ON \
    -DRUNNER_MALLOC_PASSTHROUGH=ON -DRUNNER_BUILD_BENCH=OFF
  cmake --build "$direct" --parallel "$(nproc)" --target "${targets[@]}"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" \
    python3 "$root/tests/e2e/startup_stress.py" "$direct/tests/helpers/game_probe_runner" \
    "$direct/tools/datawin/datawin" "$direct/tools/soundgen/soundgen" "$@"

  local tsan="$root/build-tsan"
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_TSAN=ON -DRUNNER_BUILD_BENCH=OFF
  cmake --build "$tsan" --parallel "$(nproc)" --target "${targets[@]}"
  # Reports go to files (one per process that has any), as in scripts/tsan.sh.
  local reports
  reports="$(mktemp -d)"
  trap 'rm -rf "$reports"' RETURN
  local status=0
  # Mesa's software rasteriser draws on one thread (its own threads are not
  # instrumented), as in scripts/tsan.sh.
  LP_NUM_THREADS=0 TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 log_path=$reports/report ${TSAN_OPTIONS:-}" \
    python3 "$root/tests/e2e/startup_stress.py" "$tsan/tests/helpers/game_probe_runner" \
    "$tsan/tools/datawin/datawin" "$tsan/tools/soundgen/soundgen" "$@" || status=$?
  if compgen -G "$reports/report*" > /dev/null; then
    cat "$reports"/report* >&2
    echo "stress.sh: ThreadSanitizer reports from the start-up runs" >&2
    return 1
  fi
  return "$status"
}

for run in "${runs[@]}"; do
  case "$run" in
  startup) startup "$@" ;;
  churn) "$root/scripts/tsan.sh" churn "$@" ;;
  esac
done
