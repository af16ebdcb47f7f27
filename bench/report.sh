#!/usr/bin/env bash
# Builds the bench preset and prints what docs/performance.md reports: time
# per call against the floor for both workloads (kvrsig-bench), then
# instructions per call (callgrind).
#
#   bench/report.sh [kvrsig-bench flags...]
#
# The benchmark runs pinned to one core (BENCH_CPU, default 2) when taskset
# exists. KVRSIG_BENCH_LIBRARY=path/to/libkvrsig.so measures another build of
# the library against the same floor. To compare two builds, use
# bench/side-by-side.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-release

cmake --preset bench > /dev/null
cmake --build --preset bench > /dev/null

echo "## Machine"
echo
echo "- CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) logical CPUs"
echo "- Kernel: $(uname -sr); compiler: $(c++ --version | head -1)"
echo "- Library: ${KVRSIG_BENCH_LIBRARY:-${build}/src/libkvrsig.so (bench preset, Release)}"
echo

pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "${BENCH_CPU:-2}"); fi
echo "## Time per call"
echo
"${pin[@]}" "${build}/bench/kvrsig-bench" --table "$@"
echo
echo "## Instructions per call"
echo
bench/callgrind-table.sh "${build}"
