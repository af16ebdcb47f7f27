#!/usr/bin/env bash
# Instructions per call of every exported conversion, type by type, counted by
# callgrind and printed as a table. Unlike times, these counts are the same on
# a busy machine as on an idle one, for the same binaries and inputs.
#
#   bench/callgrind-table.sh [BUILD_DIR]      (default: build/bench-release)
#
# JOBS limits how many callgrind runs go at once (default: every core).
#
# Each count comes from a run of kvrsig-count-calls that makes CALLS calls;
# callgrind collects only inside the exported function (its callees
# included), so the loop that calls it is not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench-release}
counter="${build}/bench/kvrsig-count-calls"
calls=${CALLS:-4096}
[ -x "${counter}" ] || { echo "no ${counter}: build the bench preset first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
codes=(None 12BN 12AL 15BN 15AL Lin 3BCD 4BCD 13BN 13AL 8BN 8AL LVZ LZ12 LZ15 SQR SQ12 SQ15 REG 15RN 12CL)

# One line per measurement: name, functions to collect in, arguments.
{
  echo "floor FloorSigCond32 floor ${calls}"
  for t in $(seq 0 20); do
    echo "in/${t} InputSigCond32 in ${t} ${calls}"
    echo "out/${t} OutputSigCond32 out ${t} ${calls}"
  done
  for f in s16:0x80000000 u32:0x40000000 s32:0xC0000000; do
    echo "in/Lin/${f%%:*} InputSigCond32 in 5 ${calls} ${f#*:}"
    echo "out/Lin/${f%%:*} OutputSigCond32 out 5 ${calls} ${f#*:}"
  done
  echo "in/unknown InputSigCond32 in 21 ${calls}"
  echo "parse ParseSigCond parse ${calls}"
  echo "display DisplaySigCond display ${calls}"
  echo "enumeration GetFirstSigCond,GetNextSigCond enumeration ${calls}"
} > "${work}/jobs"

run_one() {
  local work=$1 counter=$2 name=$3 functions=$4
  shift 4
  local out="${work}/$(echo "${name}" | tr '/' '_').cg" toggles=()
  IFS=, read -ra fns <<< "${functions}"
  for fn in "${fns[@]}"; do toggles+=("--toggle-collect=${fn}"); done
  valgrind --tool=callgrind "${toggles[@]}" --callgrind-out-file="${out}" \
    "${counter}" "$@" > /dev/null 2> "${out}.log"
  echo "${name} $(awk '/^summary:/ {print $2}' "${out}")" >> "${work}/results"
}
export -f run_one
xargs -P "${JOBS:-$(nproc)}" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3" "${@:4}"' "${work}" "${counter}" \
  < "${work}/jobs"

count() { awk -v n="$1" '$1 == n {print $2}' "${work}/results"; }
per_call() { awk -v total="$(count "$1")" -v calls="$2" 'BEGIN {printf "%.1f", total / calls}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

floor=$(per_call floor "${calls}")
echo "Instructions per call (callgrind, ${calls} calls each); floor ${floor}"
echo
echo "| # | code | input | input / floor | output | output / floor |"
echo "|---:|---|---:|---:|---:|---:|"
for t in $(seq 0 20); do
  in=$(per_call "in/${t}" "${calls}")
  out=$(per_call "out/${t}" "${calls}")
  echo "| ${t} | ${codes[$t]} | ${in} | $(ratio "${in}" "${floor}") | ${out} | $(ratio "${out}" "${floor}") |"
done
echo
echo "| other call | instructions per call |"
echo "|---|---:|"
for name in in/Lin/s16 out/Lin/s16 in/Lin/u32 out/Lin/u32 in/Lin/s32 out/Lin/s32 in/unknown \
            parse display; do
  echo "| ${name} | $(per_call "${name}" "${calls}") |"
done
echo "| enumeration (22 calls) | $(per_call enumeration "${calls}") |"
