#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one of them.
#   scripts/fuzz.sh                 lists the targets
#   scripts/fuzz.sh NAME [SECONDS]  fuzzes fuzz/NAME_fuzz.cpp (default 60 s),
#                                   starting from fuzz/corpus/NAME/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" packages.txt packages-fuzz.txt
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUNNER_FUZZ=ON -DRUNNER_SANITIZE=ON -DRUNNER_BUILD_TESTS=OFF -DRUNNER_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"
if [ $# -eq 0 ]; then
  ls "$root"/fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/_fuzz.cpp$//'
  exit 0
fi
name="$1"
seconds="${2:-60}"
work="$build/corpus-$name"
mkdir -p "$work"
exec "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" "$work" "$root/fuzz/corpus/$name"
