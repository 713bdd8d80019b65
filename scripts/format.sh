#!/usr/bin/env bash
# Rewrites the project's C++ files in place to follow .clang-format.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
find src tests bench tools fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs -r clang-format -i
