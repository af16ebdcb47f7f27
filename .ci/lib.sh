# Helpers shared by the CI steps (sourced, not run).

# Installs Debian packages that are not already present; runs apt-get update
# once per CI run, and only when something is missing.
ci_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -z "${KVRSIG_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export KVRSIG_APT_UPDATED=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Parallelism for builds and ctest on whatever machine CI gets.
CI_JOBS=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CI_JOBS}
export CTEST_PARALLEL_LEVEL=${CI_JOBS}
