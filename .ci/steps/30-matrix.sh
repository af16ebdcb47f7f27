# The compiler and flag matrix on x86-64: g++ and clang++ at -O0, -O2 and
# -O3 -march=native, each checked against the golden vectors (and for
# contraction) with the library built that way.
set -euo pipefail
. .ci/lib.sh
ci_install g++ clang cmake ninja-build
for preset in tgt-gcc-O0 tgt-gcc-O2 tgt-gcc-O3-native tgt-clang-O0 tgt-clang-O2 tgt-clang-O3-native; do
  echo "::: ${preset}"
  cmake --preset "${preset}" --fresh > /dev/null
  cmake --build --preset "${preset}" --target kvrsig kvrsig-vectors kvrsig-contraction-test \
    kvrsig-contraction-fused
  ctest --preset "${preset}" -L vectors
  ctest --test-dir "build/${preset}" -R '^fp_contraction' --output-on-failure
done
# Beyond the NaN-tolerant check: are the six result files identical bit for bit?
first=build/tgt-gcc-O0/tests/vectors/actual.csv
for preset in tgt-gcc-O2 tgt-gcc-O3-native tgt-clang-O0 tgt-clang-O2 tgt-clang-O3-native; do
  if cmp -s "${first}" "build/${preset}/tests/vectors/actual.csv"; then
    echo "${preset}: every result bit equal to tgt-gcc-O0"
  else
    echo "${preset}: differs from tgt-gcc-O0 only in NaN sign or payload (the vector check passed)"
  fi
done
