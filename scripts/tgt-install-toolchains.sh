#!/usr/bin/env bash
# Installs what the cross targets need from Debian's packages: the Linux
# aarch64, armhf, riscv64, s390x and i686 cross compilers with qemu's
# user-mode emulator, and mingw-w64 with wine (64- and 32-bit) for the
# Windows DLLs. Safe to rerun.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
. .ci/lib.sh

# wine32 is an i386 package: the architecture must be known to dpkg and apt.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  unset KVRSIG_APT_UPDATED
fi
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  unset KVRSIG_APT_UPDATED  # the i386 lists may be older than this run
fi
ci_install g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-riscv64-linux-gnu g++-s390x-linux-gnu \
  g++-i686-linux-gnu g++-mingw-w64-x86-64 g++-mingw-w64-i686 \
  qemu-user wine wine64 wine32:i386 cmake ninja-build googletest clang
