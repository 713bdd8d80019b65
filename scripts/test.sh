#!/usr/bin/env bash
# Installs what building and the tests need (scripts/packages.txt and
# scripts/packages-test.txt), builds the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors) and runs the whole test suite;
# then builds the runner of scripts/run.sh in Release with warnings as errors
# and runs the programs and runner tests that need an address-space cap with
# it (their shadow memory cannot live under a cap);
# last, the asynchronous tests on the ThreadSanitizer build (scripts/tsan.sh).
#
# RUNNER_TIMEOUT_FACTOR (a whole number, default 4) multiplies every time
# limit of the tests. The limits only guard against a hang, so the default
# leaves room for a machine whose cores are all busy several times over (an
# ASan run of the game then takes minutes, not seconds); 1 fails faster on an
# idle machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt packages-test.txt
export RUNNER_TIMEOUT_FACTOR="${RUNNER_TIMEOUT_FACTOR:-4}"

build="$root/build-asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUNNER_SANITIZE=ON -DRUNNER_WERROR=ON -DRUNNER_TIMEOUT_FACTOR="$RUNNER_TIMEOUT_FACTOR"
cmake --build "$build" --parallel "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout $((600 * RUNNER_TIMEOUT_FACTOR))
# CTest's summary names the skipped tests; this says why each was skipped.
python3 "$root/tests/skipped_reasons.py" "$build"

# The plain build is the Release build of scripts/run.sh with warnings as
# errors (the optimiser's own warnings come only at that level), and it holds
# the programs the capped runs use.
plain="$root/build-plain"
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_WERROR=ON
cmake --build "$plain" --parallel "$(nproc)" --target runner datawin soundgen qxasm bytecode_runner
for program in "$root"/tests/qxa/oom/*.qxa; do
  python3 "$root/tests/qxa/check_qxa.py" "$plain/tools/qxasm/qxasm" "$program"
done
RUNNER_BIN="$plain/tests/helpers/bytecode_runner" DATAWIN_BIN="$plain/tools/datawin/datawin" \
  python3 "$root/tests/capped/test_runner_out_of_memory.py"
# The threads' handing of work to the main thread (HTTP requests,
# asynchronous events and buffers) on the ThreadSanitizer build.
"$root/scripts/tsan.sh" async
