#!/usr/bin/env bash
# The long fuzz run: each libFuzzer target for SECONDS (default 600), all
# three at once, on the corpus that ctest seeded and grew.
#   scripts/fuzz-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz > /dev/null
build=build/fuzz/tests/fuzz
"${build}/kvrsig-fuzz-corpus" tests/vectors/golden.csv "${build}/corpus" > /dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in parse catalogue convert; do
  "${build}/kvrsig-fuzz-${target}" -max_total_time="${seconds}" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="${build}/crash-${target}-" "${build}/corpus/${target}" \
    > "${build}/long-${target}.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1 2; do
  if ! wait "${pids[$i]}"; then status=1; fi
done
for target in parse catalogue convert; do
  echo "${target}: $(grep -E 'stat::number_of_executed_units' "${build}/long-${target}.log" || echo 'see the log')"
done
[ "${status}" -eq 0 ] && echo "no invariant broken" || { echo "a fuzz target failed: ${build}/long-*.log"; exit 1; }
