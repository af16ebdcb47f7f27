#!/usr/bin/env bash
# The exhaustive sweep: all 2^32 raw words through every input type, checked
# against each type's invariants, on all cores (minutes, not part of CI).
#   scripts/sweep-full.sh [--threads N] [--only CODE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/sweep-full
cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVRSIG_BUILD_TOOLS=OFF \
  -DKVRSIG_BUILD_BENCH=OFF > /dev/null
cmake --build "${build}" --target kvrsig-sweep > /dev/null
"${build}/tests/sweep/kvrsig-sweep" --full "$@"
