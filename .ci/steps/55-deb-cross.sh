# Debian packages for the gateways' architectures, arm64 and armhf: each
# cross-built with its workflow preset, then checked without being installed
# (fields, ELF machine, multiarch paths, lintian, and the consumer run under
# qemu against the unpacked library).
set -euo pipefail
. .ci/lib.sh
bash scripts/install-cross-toolchains.sh
ci_install dpkg-dev file lintian pkgconf
for arch in arm64 armhf; do
  echo "::: deb-${arch}"
  rm -rf "build/deb-${arch}/packages"
  cmake --workflow --preset "deb-${arch}" --fresh
  bash scripts/check-cross-deb.sh "${arch}"
done
