# Many threads converting at once, with ParseSigCond and DisplaySigCond
# alongside, and every other test, under ThreadSanitizer.
set -euo pipefail
. .ci/lib.sh
ci_install clang libclang-rt-14-dev cmake ninja-build
cmake --workflow --preset tsan --fresh
