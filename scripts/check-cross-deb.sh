#!/usr/bin/env bash
# Checks the Debian packages that `cmake --workflow --preset deb-ARCH` made for
# another architecture, without installing them (a foreign libkvrsig1 would
# replace the build machine's own):
#   - each package's Architecture field, and the library's ELF machine;
#   - the library and the development files in the multiarch directory;
#   - lintian, as the native packages are checked;
#   - then both are unpacked into a scratch root, and the consumer is built
#     there with the cross compiler (through the packaged CMake package and
#     through the packaged pkg-config file) and run under qemu against the
#     library the package holds.
#
#   scripts/check-cross-deb.sh arm64|armhf
#
# What it runs (lintian, qemu, the cross compiler, pkg-config, dpkg-deb) is
# installed first through scripts/setup where the machine lacks it, as the CI
# steps install their extras.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arch=${1:?usage: check-cross-deb.sh arm64|armhf}
case "${arch}" in
  arm64) triplet=aarch64-linux-gnu; qemu=qemu-aarch64; toolchain=aarch64-linux-gnu
         elf_class=ELF64; elf_machine=AArch64; elf_flags="" ;;
  armhf) triplet=arm-linux-gnueabihf; qemu=qemu-arm; toolchain=arm-linux-gnueabihf
         elf_class=ELF32; elf_machine=ARM; elf_flags="hard-float ABI" ;;
  *) echo "check-cross-deb.sh: no packages for ${arch}" >&2; exit 2 ;;
esac
scripts/setup lintian qemu-user "g++-${triplet}" pkgconf dpkg-dev file cmake ninja-build
sysroot=/usr/${triplet}
packages="${root}/build/deb-${arch}/packages"
work="${root}/build/deb-${arch}-check"
rm -rf "${work}"
mkdir -p "${work}"

fail() { echo "deb-${arch}: $*" >&2; exit 1; }

debs=()
for name in libkvrsig1 libkvrsig-dev; do
  deb=$(ls "${packages}/${name}"_*_"${arch}".deb 2>/dev/null) || fail "no ${name} package in ${packages}"
  [ "$(dpkg-deb -f "${deb}" Architecture)" = "${arch}" ] || fail "${deb##*/}: Architecture is not ${arch}"
  debs+=("${deb}")
done
echo "deb-${arch}: $(printf '%s ' "${debs[@]##*/}")"
dpkg-deb -f "${debs[0]}" Depends | grep -Eq "(^|, )libc6(:${arch})? \(>= " \
  || fail "libkvrsig1 does not depend on the ${arch} C library: $(dpkg-deb -f "${debs[0]}" Depends)"

lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}"

scratch="${work}/root"
for deb in "${debs[@]}"; do dpkg-deb -x "${deb}" "${scratch}"; done
libdir="${scratch}/usr/lib/${triplet}"
# The library's file is named by the upstream version, the package's version
# without its Debian revision (1.1.0 of 1.1.0-1).
package_version=$(dpkg-deb -f "${debs[0]}" Version)
library_name="libkvrsig.so.${package_version%-*}"
library="${libdir}/${library_name}"
[ -f "${library}" ] || fail "no usr/lib/${triplet}/${library_name} in libkvrsig1"
[ "$(readlink "${libdir}/libkvrsig.so.1")" = "${library_name}" ] || fail "soname link missing"
[ "$(readlink "${libdir}/libkvrsig.so")" = libkvrsig.so.1 ] || fail "development link missing"
for file in cmake/KVRSig/KVRSigConfig.cmake pkgconfig/kvrsig.pc; do
  [ -f "${libdir}/${file}" ] || fail "no usr/lib/${triplet}/${file} in libkvrsig-dev"
done
header=$(readelf -h "${library}")
grep -Eq "Class: +${elf_class}$" <<< "${header}" || fail "library is not ${elf_class}"
grep -Eq "Machine: +${elf_machine}$" <<< "${header}" || fail "library's machine is not ${elf_machine}"
[ -z "${elf_flags}" ] || grep -q "Flags:.*${elf_flags}" <<< "${header}" || fail "library is not ${elf_flags}"
echo "deb-${arch}: library is ${elf_class} ${elf_machine} ${elf_flags}"

# The consumer through the packaged CMake package, its programs run by ctest
# under qemu; the build tree's run path points into the scratch root.
cmake -S tests/consumer -B "${work}/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/toolchains/${toolchain}.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DKVRSig_DIR="${libdir}/cmake/KVRSig" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=${qemu};-L;${sysroot}" \
  -DKVRSIG_EXPECTED_LIBDIR="${libdir}" > "${work}/consumer.log"
cmake --build "${work}/consumer" >> "${work}/consumer.log"
ctest --test-dir "${work}/consumer" --output-on-failure

# No build system at all: the compiler line the packaged pkg-config file
# gives, seen from the scratch root as the target's root.
flags=$(PKG_CONFIG_SYSROOT_DIR="${scratch}" PKG_CONFIG_LIBDIR="${libdir}/pkgconfig" PKG_CONFIG_PATH= \
        pkg-config --cflags --libs kvrsig)
"${triplet}-gcc" -std=c99 -Wall -Wextra -Werror -o "${work}/consumer-cc" tests/consumer/consumer.c \
  ${flags} -ldl
LD_LIBRARY_PATH="${libdir}" "${qemu}" -L "${sysroot}" "${work}/consumer-cc" "${libdir}"
echo "deb-${arch}: packages checked"
