# The targets' presets (cmake/presets/targets.json) are what the one table
# in scripts/generate-presets.py gives, and CMake reads every preset file.
set -euo pipefail
/usr/bin/python3 scripts/generate-presets.py --check
cmake --list-presets=all > /dev/null
