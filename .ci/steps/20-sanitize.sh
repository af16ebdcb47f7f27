# The tests once more under clang++ with AddressSanitizer and
# UndefinedBehaviorSanitizer (float-cast-overflow included, nothing recovers).
set -euo pipefail
cmake --workflow --preset sanitize --fresh
