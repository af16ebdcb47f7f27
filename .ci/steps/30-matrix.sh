# The compiler and flag matrix on x86-64: g++ and clang++ at -O0, -O2 and
# -O3 -march=native, each checked against the golden vectors (and for
# contraction) with the library built that way: the matrix-* workflows.
set -euo pipefail
. .ci/lib.sh
ci_install g++ clang cmake ninja-build
presets=(matrix-gcc-O0 matrix-gcc-O2 matrix-gcc-O3-native matrix-clang-O0 matrix-clang-O2 matrix-clang-O3-native)
for preset in "${presets[@]}"; do
  echo "::: ${preset}"
  cmake --workflow --preset "${preset}" --fresh
done
# Beyond the NaN-tolerant check: are the six result files identical bit for bit?
first=build/${presets[0]}/tests/vectors/actual.csv
for preset in "${presets[@]:1}"; do
  if cmp -s "${first}" "build/${preset}/tests/vectors/actual.csv"; then
    echo "${preset}: every result bit equal to ${presets[0]}"
  else
    echo "${preset}: differs from ${presets[0]} only in NaN sign or payload (the vector check passed)"
  fi
done
