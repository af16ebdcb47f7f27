#!/usr/bin/env bash
# Regenerates tests/vectors/golden.csv from the reviewed native build (g++,
# the dev preset's build type) of the library as it stands in src/. Run it
# only when a change of the library's numbers has been reviewed: every
# target is then checked against the new file.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/golden
cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_COMPILER=gcc -DKVRSIG_BUILD_TOOLS=OFF -DKVRSIG_BUILD_BENCH=OFF > /dev/null
cmake --build "${build}" --target kvrsig kvrsig-vectors > /dev/null
library=$(ls "${build}"/src/libkvrsig.so.*.*.*)
"${build}/tests/vectors/kvrsig-vectors" generate "${library}" tests/vectors/golden.csv
commit=$(git log -1 --format=%H -- src include)
dirty=$(git status --porcelain -- src include | head -1)
origin="src/ and include/ at commit ${commit}${dirty:+ plus uncommitted changes}"
sed -i "3a # Generated from ${origin}, built with $(g++ -dumpfullversion) on $(uname -m)." \
  tests/vectors/golden.csv
echo "generated from ${origin}"
"${build}/tests/vectors/kvrsig-vectors" check "${library}" tests/vectors/golden.csv
