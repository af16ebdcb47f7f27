#!/usr/bin/env bash
# Builds the library alone (no tests, tools or benchmarks) with toolchain
# files that name nothing but the system and the compilers, not even the
# processor, and checks that the project still gives it its target flags:
# -ffp-contract=off everywhere, SSE2 math on 32-bit x86, -mstackrealign on
# 32-bit Windows, and the .def's export table and KVRSig.lib on Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work="${root}/build/plain-toolchains"
rm -rf "${work}"
mkdir -p "${work}"

check_flags() {  # build_dir flag...
  local dir=$1
  shift
  local commands
  commands=$(ninja -C "${dir}" -t commands kvrsig | grep -E -- '-c .*src/(convert|catalogue)/')
  [ -n "${commands}" ] || { echo "no compile commands in ${dir}"; exit 1; }
  local flag
  for flag in "$@"; do
    if echo "${commands}" | grep -qv -- " ${flag}\( \|$\)"; then
      echo "${dir}: a library source is compiled without ${flag}"
      exit 1
    fi
  done
}

for target in aarch64-linux-gnu:Linux arm-linux-gnueabihf:Linux riscv64-linux-gnu:Linux \
              s390x-linux-gnu:Linux i686-linux-gnu:Linux x86_64-w64-mingw32:Windows \
              i686-w64-mingw32:Windows; do
  triple=${target%%:*}
  system=${target##*:}
  toolchain="${work}/${triple}.cmake"
  printf 'set(CMAKE_SYSTEM_NAME %s)\nset(CMAKE_C_COMPILER %s-gcc)\nset(CMAKE_CXX_COMPILER %s-g++)\n' \
    "${system}" "${triple}" "${triple}" > "${toolchain}"
  dir="${work}/${triple}"
  cmake -S . -B "${dir}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="${toolchain}" -DCMAKE_BUILD_TYPE=Release \
    -DKVRSIG_BUILD_TESTS=OFF -DKVRSIG_BUILD_TOOLS=OFF -DKVRSIG_BUILD_BENCH=OFF > "${dir}.log"
  cmake --build "${dir}" >> "${dir}.log"
  case "${triple}" in
    aarch64-* | arm-* | riscv64-* | s390x-*) check_flags "${dir}" -ffp-contract=off ;;
    i686-linux-gnu) check_flags "${dir}" -ffp-contract=off -msse2 -mfpmath=sse ;;
    x86_64-w64-*) check_flags "${dir}" -ffp-contract=off ;;
    i686-w64-*) check_flags "${dir}" -ffp-contract=off -msse2 -mfpmath=sse -mstackrealign ;;
  esac
  if [ "${system}" = Windows ]; then
    cmake -DDLL="${dir}/src/KVRSig.dll" -DDEF="${root}/src/kvrsig.def" -DOBJDUMP="${triple}-objdump" \
      -P tests/windows/check_dll.cmake
    # Microsoft's import library comes from the project too, not from a preset.
    case "${triple}" in i686-*) machine=x86 ;; *) machine=x64 ;; esac
    cmake -DLIB="${dir}/src/KVRSig.lib" -DREADOBJ=llvm-readobj -DMACHINE="${machine}" \
      -P tests/windows/check_import_lib.cmake
  else
    ls "${dir}"/src/libkvrsig.so.* > /dev/null
  fi
  cmake -DLIBRARY="$(ls "${dir}"/src/KVRSig.dll "${dir}"/src/libkvrsig.so.*.*.* 2>/dev/null | head -1)" \
    -DOBJDUMP="${triple}-objdump" -P tests/targets/check_no_fma.cmake
  echo "${triple}: library alone built with its target flags"
done
