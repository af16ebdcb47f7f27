# Every target's build and tests: Linux aarch64, armhf (Debian's default FPU
# and VFPv4), riscv64, big-endian s390x and i686 under qemu, the
# Windows x64 and x86 DLLs under wine (unit tests, golden vectors, export
# table, loading, KVRSig.lib with hosts linked by lld-link and mingw, the ZIP
# archive), and the library alone built with plain toolchain files.
set -euo pipefail
bash scripts/install-cross-toolchains.sh
bash scripts/check-plain-toolchains.sh
for preset in tgt-aarch64 tgt-armhf tgt-armhf-vfpv4 tgt-riscv64 tgt-s390x tgt-i686 \
              tgt-mingw64 tgt-mingw32; do
  echo "::: ${preset}"
  cmake --workflow --preset "${preset}" --fresh
done
