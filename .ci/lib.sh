# Helpers shared by the CI steps (sourced, not run).

# Installs the Debian packages named that are not already present (the same
# mechanism as the README's scripts/setup, which installs the lists).
ci_install() {
  "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup" "$@"
}

# Parallelism for builds and ctest on whatever machine CI gets, unless the
# caller has chosen it (a machine shared with other work).
CI_JOBS=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${CI_JOBS}}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-${CI_JOBS}}
