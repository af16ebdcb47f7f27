#!/usr/bin/env bash
# Runs a Windows test program under wine, as the cross builds' emulator:
#   wine-run.sh BUILD_DIR program.exe [args...]
#   wine-run.sh BUILD_DIR          (only make the prefix)
# Each build directory has a wine prefix of its own (BUILD_DIR/wine), made
# once on first use; KVRSig.dll is found in BUILD_DIR/src.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX="${build_dir}/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
export WINEPATH="${build_dir}/src"
unset DISPLAY

mkdir -p "${WINEPREFIX}"
# Tests start in parallel: only one of them creates the prefix.
(
  flock 9
  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
  fi
) 9>"${build_dir}/wine.lock"

[ $# -gt 0 ] || exit 0
exec wine "$@"
