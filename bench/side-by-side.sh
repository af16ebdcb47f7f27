#!/usr/bin/env bash
# Two builds of the library timed side by side, in PROCESSES runs of
# kvrsig-bench (20 by default), each loading both builds and measuring them
# interleaved, for each of the 42 type-and-direction pairs under both
# workloads (a sound device, one partly out of range).
#
#   bench/side-by-side.sh REFERENCE.so CANDIDATE.so [PROCESSES] [kvrsig-bench flags...]
#
# e.g. `bench/side-by-side.sh old.so new.so 20 --values 65536` for the table
# of values that lives in the second-level cache (kvrsig-bench --help).
#
# A loaded copy of a library meets one of two states, a cycle apart on the
# count reads, and keeps it for the process; two copies in one process flip
# independently (kvrsig-bench names each copy's state). So the figures here
# never depend on one copy's state and never split the processes by it:
# - candidate over reference: per pair, the median over the processes of the
#   in-process ratio, with its quartiles; the builds compare by these;
# - each build's own figure per pair (time over the floor): the least over
#   the processes, with the state its copy was in when it gave it; the
#   targets of docs/performance.md are these.
# Per process it prints each copy's state, so that a run met by one state
# only shows as such. Which build is loaded first alternates from process to
# process, so that neither always gets the first link-map namespace.
# BENCH=path/to/kvrsig-bench (default: build/bench-release/bench/kvrsig-bench,
# then build/bench/kvrsig-bench); BENCH_CPU=N pins every process to core N
# (taskset).
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
reference=$(realpath "$1") candidate=$(realpath "$2") processes=${3:-20}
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
# Each process's lines as "state P ROLE NAME FIGURE" and
# "pair P ROLE WORKLOAD TYPE DIRECTION TIME-OVER-FLOOR", ROLE 0 the reference.
for p in $(seq 1 "${processes}"); do
  if [ $((p % 2)) -eq 1 ]; then first=0 libs=("${reference}" "${candidate}")
  else first=1 libs=("${candidate}" "${reference}"); fi
  "${pin[@]}" "${bench}" --pairs "$@" "${libs[@]}" |
    awk -v p="${p}" -v first="${first}" '
      function role(b) { return first == 0 ? b : 1 - b }
      $1 == "state" { print "state", p, role($2), $3, $4 }
      $1 == "pair" { print "pair", p, role($2), $3, $4, $5, $7 }'
done > "${work}/runs"

awk -v runs="${processes}" '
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
  $1 == "state" { state[$2, $3] = $4; figure[$2, $3] = $5; next }
  $1 == "pair" {
    key = $4 " " $5 " " $6
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    t[$2, $3, key] = $7
  }
  END {
    names[0] = "reference"; names[1] = "candidate"
    print "each copy'\''s state per process (count reads over the floor):"
    for (p = 1; p <= runs; p++) {
      printf "  %2d %s first: reference %s %.3f, candidate %s %.3f\n", p, p % 2 ? "reference" : "candidate",
             state[p, 0], figure[p, 0], state[p, 1], figure[p, 1]
      both[state[p, 0] "/" state[p, 1]]++
    }
    printf "  processes by reference/candidate state:"
    for (s in both) printf " %s %d", s, both[s]
    printf "\n\n"
    printf "pair  candidate/reference: median of %d in-process ratios (quartiles)  |  least time over the floor in %d processes (the copy'\''s state then)\n", runs, runs
    all = ""; worst = 0; above = ""
    for (i = 1; i <= n; i++) {
      key = order[i]; ratios = ""
      for (r = 0; r < 2; r++) { least[r, key] = 1e9 }
      for (p = 1; p <= runs; p++) {
        ratios = ratios " " t[p, 1, key] / t[p, 0, key]
        for (r = 0; r < 2; r++)
          if (t[p, r, key] < least[r, key]) { least[r, key] = t[p, r, key]; leastState[r, key] = state[p, r] }
      }
      m = median(ratios); all = all " " m
      if (m > worst) { worst = m; wname = key }
      if (m > 1.03) above = above sprintf(" %s %.3f;", key, m)
      printf "%-24s %.3f (%.3f %.3f)  |  reference %.3f (%s), candidate %.3f (%s)\n", key, m,
             quartile(ratios, 0.25), quartile(ratios, 0.75),
             least[0, key], leastState[0, key], least[1, key], leastState[1, key]
    }
    printf "\ncandidate / reference over %d processes: median of the %d pairs %.3f, worst %.3f (%s)\n",
           runs, n, median(all), worst, wname
    printf "  pairs above 1.03:%s\n", above == "" ? " none" : above
    for (r = 0; r < 2; r++) {
      printf "\n%s, least over %d processes, time over the floor:\n", names[r], runs
      for (w = 0; w < 2; w++) {
        workload = w == 0 ? "sound" : "out-of-range"
        list = ""; top = ""; count = 0
        for (i = 1; i <= n; i++) {
          if (index(order[i], workload " ") != 1) continue
          list = list " " least[r, order[i]]; count++
        }
        if (count == 0) continue
        # the four highest, by name
        k = sorted(list, a); top = ""
        for (j = k; j > k - 4 && j >= 1; j--) {
          for (i = 1; i <= n; i++)
            if (index(order[i], workload " ") == 1 && least[r, order[i]] == a[j] && !(order[i] in named)) {
              named[order[i]] = 1; top = top sprintf(" %s %.2f,", substr(order[i], length(workload) + 2), a[j]); break
            }
        }
        delete named
        over = 0
        for (j = 1; j <= k; j++) if (a[j] > (w == 0 ? 10 / 7 : 2.0)) over++
        printf "  %-12s median %.3f; highest:%s %d above %s\n", workload, median(list), top, over, w == 0 ? "1.43" : "2.0"
        if (("sound Lin in") in seen && w == 0) printf "  %-12s \"Lin\" in %.3f (%s)\n", "", least[r, "sound Lin in"], leastState[r, "sound Lin in"]
      }
    }
  }' "${work}/runs"
