#!/usr/bin/env bash
# Runs a Linux i686 test program, as the i686 cross build's emulator. An
# x86-64 kernel with 32-bit support runs it on the real CPU (its own SSE2,
# the strongest evidence of what i686 hosts get), through the cross
# sysroot's loader; elsewhere qemu-i386 runs it. (Debian 12's qemu-i386 7.2
# hangs when an i686 program starts a thread, so there the sweep and the
# threads test cannot pass.)
set -euo pipefail
sysroot=/usr/i686-linux-gnu
loader="${sysroot}/lib/ld-linux.so.2"
if [ -x "${loader}" ] && "${loader}" --version > /dev/null 2>&1; then
  exec "${loader}" --library-path "${sysroot}/lib" "$@"
fi
exec qemu-i386 -L "${sysroot}" "$@"
