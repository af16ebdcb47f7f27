# The clang preset as the README gives it: the library, the tool and the
# Python binding with its numpy ufuncs built by clang++, and every test. The
# ufuncs' vector loops are built with options and CPU-specific code that
# differ between the two compilers, so clang builds them here as g++ does in
# the dev preset.
set -euo pipefail
. .ci/lib.sh
ci_install clang cmake ninja-build
cmake --workflow --preset clang --fresh
