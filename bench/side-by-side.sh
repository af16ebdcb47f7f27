#!/usr/bin/env bash
# Two builds of the library timed side by side: for each of the 42
# type-and-direction pairs under both workloads (a sound device, one partly
# out of range), the time of CANDIDATE over REFERENCE, as the median over
# PROCESSES runs of kvrsig-bench; then the median of those 84 figures.
#
#   bench/side-by-side.sh REFERENCE.so CANDIDATE.so [PROCESSES] [kvrsig-bench flags...]
#
# Every process loads both builds and measures them interleaved. Which build
# is loaded first alternates from process to process, so that neither always
# gets the first link-map namespace. Per pair it prints the median, the
# quartiles over the processes and the median of each load order: a build
# that is slower only in some placements of the processes shows as quartiles
# far apart, a load order that decides as the two orders' medians apart.
# It also prints, per process, the reference's binary-count reads over the
# floor (the median of the five types whose words never leave their scale):
# the figure that tells which of the machine's phases the process met
# (docs/performance.md, "Machine"); with PHASE_SPLIT=R the medians of the 84
# are printed once more for the processes at or below R and those above.
# BENCH=path/to/kvrsig-bench (default: build/bench-release/bench/kvrsig-bench,
# then build/bench/kvrsig-bench); BENCH_CPU=N pins every process to core N
# (taskset).
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
reference=$(realpath "$1") candidate=$(realpath "$2") processes=${3:-3}
shift $(($# < 3 ? 2 : 3))
cd "$(dirname "$0")/.."
bench=${BENCH:-}
if [ -z "${bench}" ]; then
  for b in build/bench-release/bench/kvrsig-bench build/bench/kvrsig-bench; do
    if [ -x "${b}" ]; then bench=${b}; break; fi
  done
fi
[ -x "${bench}" ] || { echo "no kvrsig-bench: build the bench preset first, or set BENCH" >&2; exit 2; }

pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "${BENCH_CPU}"); fi

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
# The reference's count reads over the floor, in the run's own file: a line
# "phase R" that the summary below reads.
phase='$1 == "pair" && $2 == ref && $5 == "in" && $4 ~ /^(12BN|13BN|15BN|8BN|REG)$/ {c[++n] = $7}
  END {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (c[j] < c[i]) { t = c[i]; c[i] = c[j]; c[j] = t }
    if (n) printf "phase %.3f\n", n % 2 ? c[(n + 1) / 2] : (c[n / 2] + c[n / 2 + 1]) / 2
  }'
for p in $(seq 1 "${processes}"); do
  if [ $((p % 2)) -eq 1 ]; then
    "${pin[@]}" "${bench}" --pairs "$@" "${reference}" "${candidate}" |
      awk -v ref=0 '$1 == "pair" && $2 == 1 {print $3, $4, $5, $8, "reference-first"} '"${phase}"
  else  # candidate first: its figure is the reciprocal of the reference's
    "${pin[@]}" "${bench}" --pairs "$@" "${candidate}" "${reference}" |
      awk -v ref=1 '$1 == "pair" && $2 == 1 {print $3, $4, $5, 1 / $8, "candidate-first"} '"${phase}"
  fi > "${work}/run-${p}"
done

printf 'reference count reads / floor, per process:'
for p in $(seq 1 "${processes}"); do awk '$1 == "phase" {printf " %s", $2}' "${work}/run-${p}"; done
printf '\n\n'

for p in $(seq 1 "${processes}"); do
  awk -v limit="${PHASE_SPLIT:-}" -v p="${p}" '$1 == "phase" { if (limit != "") print p, ($2 <= limit + 0 ? "at-or-below" : "above") }' "${work}/run-${p}"
done > "${work}/phases"

for p in $(seq 1 "${processes}"); do
  side=$(awk -v p="${p}" '$1 == p {print $2}' "${work}/phases")
  awk -v side="${side}" '$1 != "phase" {print $0, side}' "${work}/run-${p}"
done | awk -v runs="${processes}" -v limit="${PHASE_SPLIT:-}" '
  function sorted(list, a,   n, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n
  }
  function median(list,   n, a) {
    if (list == "") return 0
    n = sorted(list, a)
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function quartile(list, q,   n, a) { n = sorted(list, a); return a[int(q * (n - 1)) + 1] }
  { key = $1 " " $2 " " $3; if (!(key in r)) order[++n] = key; r[key] = r[key] " " $4; o[$5, key] = o[$5, key] " " $4
    if ($6 != "") { s[$6, key] = s[$6, key] " " $4; if (!($6 in sides)) sides[$6] = 1 } }
  END {
    all = ""; worst = 0
    for (i = 1; i <= n; i++) {
      m = median(r[order[i]]); all = all " " m
      if (m > worst) { worst = m; wname = order[i] }
      byWorkload[substr(order[i], 1, index(order[i], " ") - 1)] = byWorkload[substr(order[i], 1, index(order[i], " ") - 1)] " " m
      printf "%s %.3f  quartiles %.3f %.3f  reference first %.3f, candidate first %.3f\n", order[i], m,
             quartile(r[order[i]], 0.25), quartile(r[order[i]], 0.75),
             median(o["reference-first", order[i]]), median(o["candidate-first", order[i]])
    }
    printf "\ncandidate / reference, median over %d processes per pair\n", runs
    for (w in byWorkload) printf "  %-12s median of 42: %.3f\n", w, median(byWorkload[w])
    printf "  all %d pairs: median %.3f, worst %.3f (%s)\n", n, median(all), worst, wname
    for (side in sides) {
      part = ""; pworst = 0
      for (i = 1; i <= n; i++) {
        if (s[side, order[i]] == "") continue
        m = median(s[side, order[i]]); part = part " " m
        if (m > pworst) { pworst = m; pname = order[i] }
      }
      printf "  processes whose count reads are %s %s times the floor: median %.3f, worst %.3f (%s)\n",
             side, limit, median(part), pworst, pname
    }
  }'
