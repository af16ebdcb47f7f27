# The README's test command: configure, build and run every test with g++.
set -euo pipefail
cmake --workflow --preset dev --fresh
