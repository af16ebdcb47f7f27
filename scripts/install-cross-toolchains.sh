#!/usr/bin/env bash
# Installs what the cross targets need from Debian's packages: the Linux
# aarch64, armhf, riscv64, s390x and i686 cross compilers with qemu's
# user-mode emulator, and mingw-w64 with wine (64- and 32-bit) for the
# Windows DLLs, with llvm's dlltool and readobj and lld's lld-link for the
# import library that Microsoft's linker reads. Safe to rerun.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

# wine32 is an i386 package: the architecture must be known to dpkg and apt
# (scripts/setup updates the package lists whenever it installs anything).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
ci_install g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-riscv64-linux-gnu g++-s390x-linux-gnu \
  g++-i686-linux-gnu g++-mingw-w64-x86-64 g++-mingw-w64-i686 \
  qemu-user wine wine64 wine32:i386 cmake ninja-build googletest clang lld llvm
