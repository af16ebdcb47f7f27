# The libFuzzer targets (ParseSigCond, the catalogue, both conversions, the
# Modbus reply checker and point-list reader of the tool) under
# AddressSanitizer and UndefinedBehaviorSanitizer, each for a short bounded
# time from a corpus seeded with the golden vectors.
set -euo pipefail
. .ci/lib.sh
ci_install clang libclang-rt-14-dev cmake ninja-build
cmake --workflow --preset fuzz --fresh
