# Debian packages for the gateways' architectures, arm64 and armhf: all four
# (libkvrsig1, libkvrsig-dev, kvrsig, python3-kvrsig), each cross-built with
# its workflow preset against that architecture's own Debian packages
# (fetched and unpacked into the build tree, nothing installed here), then
#   - checked without being installed: fields, ELF machine, multiarch paths,
#     lintian, and the consumer run under qemu (scripts/check-cross-deb.sh);
#   - the tool's own tests (its command lines, and poll and write against
#     Debian's pymodbus, Ctrl-C included) with the tool under qemu, in a
#     second build tree of the same preset with the tests on;
#   - unpacked with their dependencies into an empty root and run under qemu
#     as a gateway would, every result compared with x86-64's
#     (scripts/check-gateway.sh).
# Nothing of another architecture is left in this machine's dpkg.
set -euo pipefail
. .ci/lib.sh
# Its extras: the two cross compilers, qemu, GoogleTest's sources for the
# tests, dpkg-dev (dpkg-shlibdeps, dpkg-architecture) and lintian.
ci_install g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest dpkg-dev file lintian \
  pkgconf python3-pymodbus python3-pytest socat cmake ninja-build
foreign_before=$(dpkg --print-foreign-architectures; dpkg -l | grep -E ':(arm64|armhf) ' || true)
for arch in arm64 armhf; do
  echo "::: deb-${arch}"
  rm -rf "build/deb-${arch}/packages"
  cmake --workflow --preset "deb-${arch}" --fresh
  bash scripts/check-cross-deb.sh "${arch}"

  echo "::: deb-${arch}: the tool's tests under qemu"
  tests="build/deb-${arch}-tests"
  # The tool and its tests alone: no Python extension, so none of its parts required.
  cmake --preset "deb-${arch}" --fresh -B "${tests}" -DKVRSIG_BUILD_TESTS=ON -DKVRSIG_BUILD_PYTHON=OFF \
    -DKVRSIG_REQUIRE=tool \
    -DKVRSIG_DEBIAN_ROOT="$(pwd)/build/deb-${arch}/debian-root" > "${tests}.log" 2>&1 || { cat "${tests}.log"; exit 1; }
  cmake --build "${tests}"
  # Every test of that tree: the library's again (cheap), and the tool's.
  ctest --test-dir "${tests}" --output-on-failure --no-tests=error

  echo "::: deb-${arch}: the packages on a gateway, under qemu"
  bash scripts/check-gateway.sh "${arch}"
done
foreign_after=$(dpkg --print-foreign-architectures; dpkg -l | grep -E ':(arm64|armhf) ' || true)
[ "${foreign_before}" = "${foreign_after}" ] \
  || { echo "dpkg's foreign architectures or packages changed: ${foreign_after}"; exit 1; }
