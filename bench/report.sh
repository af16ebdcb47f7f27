#!/usr/bin/env bash
# Builds the bench preset and prints the two tables of docs/performance.md:
# time per call against the floor (Google Benchmark, interleaved repetitions),
# then instructions per call (callgrind).
#
#   bench/report.sh [kvrsig-bench flags...]
#
# The benchmark runs pinned to one core (BENCH_CPU, default 2) when taskset
# exists. KVRSIG_BENCH_LIBRARY=path/to/libkvrsig.so measures another build of
# the library against the same floor.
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
# Each process lays the library out at other addresses (ASLR), which moves
# single conversions by 10 to 20 % from one process to the next while the
# floor stays put: the table is the median over RUNS processes of each
# process's own ratio to its own floor.
runs=${RUNS:-3}
echo "## Time per call"
echo
rm -f "${build}"/bench-console-*.txt
for run in $(seq 1 "${runs}"); do
  "${pin[@]}" "${build}/bench/kvrsig-bench" "$@" > "${build}/bench-console-${run}.txt" \
    2> "${build}/bench-context-${run}.txt"
done
awk -v runs="${runs}" -F'|' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  /^Per-call time/ { match($0, /floor [0-9.]+/); floors = floors " " substr($0, RSTART + 6, RLENGTH - 6) }
  /^\| [0-9]+ \|/ {
    t = $2 + 0; c = $3; gsub(/ /, "", c); code[t] = c
    inNs[t] = inNs[t] " " $4; inR[t] = inR[t] " " $5; outNs[t] = outNs[t] " " $6; outR[t] = outR[t] " " $7
  }
  /^  [a-z]/ {
    nm = substr($0, 3, 28); sub(/ +$/, "", nm); split(substr($0, 31), v, " ")
    other[nm] = other[nm] " " v[1]; order[nm] = ++seen
    if (v[3] == "x") { sub(/^\(/, "", v[2]); otherR[nm] = otherR[nm] " " v[2] }
  }
  END {
    printf "Median over %d processes of each pair'"'"'s ratio to the floor of its own run; floor %.2f ns\n\n", runs, median(floors)
    print "| # | code | input ns | input / floor | output ns | output / floor |"
    print "|---:|---|---:|---:|---:|---:|"
    n = 0
    for (t = 0; t <= 20; t++) {
      ri = median(inR[t]); ro = median(outR[t])
      printf "| %d | %s | %.2f | %.2f | %.2f | %.2f |\n", t, code[t], median(inNs[t]), ri, median(outNs[t]), ro
      r[++n] = ri; name[n] = code[t] " in"; r[++n] = ro; name[n] = code[t] " out"
    }
    sum = 0; worst = 0; a125 = ""; a200 = ""; c125 = 0; c200 = 0; all = ""
    for (i = 1; i <= n; i++) {
      sum += r[i]; all = all " " r[i]
      if (r[i] > worst) { worst = r[i]; wname = name[i] }
      if (r[i] > 1.25) { c125++; a125 = a125 (a125 == "" ? "" : ", ") name[i] }
      if (r[i] > 2.0) { c200++; a200 = a200 (a200 == "" ? "" : ", ") name[i] }
    }
    gsub(/  +/, " ", a125); gsub(/  +/, " ", a200)
    printf "\n%d type/direction pairs: median ratio %.2f, mean %.2f, worst %.2f (%s)\n", n, median(all), sum / n, worst, wname
    printf "above 1.25: %d (%s)\n", c125, c125 ? a125 : "none"
    printf "above 2.00: %d (%s)\n", c200, c200 ? a200 : "none"
    print "\nOther calls, ns per call (median over the processes)\n"
    print "| call | ns | / floor |"
    print "|---|---:|---:|"
    for (k in order) keys[order[k]] = k
    for (i = 1; i <= seen; i++) if (keys[i] != "") { k = keys[i]; if (!(k in done)) {
      done[k] = 1; m = median(other[k])
      if (k == "enumeration") printf "| whole enumeration, 22 calls | %.2f (%.2f per call) | |\n", m, m / 22
      else printf "| %s | %.2f | %.2f |\n", k, m, median(otherR[k])
    } }
  }' "${build}"/bench-console-*.txt
echo
echo "Google Benchmark's view of the machine (first run):"
echo
grep -E "^(Run on|  L[123])" "${build}/bench-context-1.txt" | sed 's/^ */    /'
echo
echo "## Instructions per call"
echo
bench/callgrind-table.sh "${build}"
