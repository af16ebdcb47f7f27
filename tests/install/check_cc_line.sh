#!/usr/bin/env bash
# A host built with nothing but the compiler line the installed kvrsig.pc
# gives, as README.md shows it (cc host.c $(pkg-config --cflags --libs
# kvrsig)), starts from a prefix the loader does not search with an empty
# environment (no LD_LIBRARY_PATH), and loads the prefix's library.
#   check_cc_line.sh PKG_CONFIG CC PREFIX LIBDIR CONSUMER_SOURCE WORK_DIR [BUILD_FLAGS]
# BUILD_FLAGS are this build's own compiler words that any host of its library
# needs (a sanitizer build's runtime); empty for a plain build.
set -euo pipefail
pkg_config=$1 cc=$2 prefix=$3 libdir=$4 source=$5 work=$6 build_flags=${7:-}
mkdir -p "${work}"
flags=$(PKG_CONFIG_LIBDIR="${prefix}/${libdir}/pkgconfig" PKG_CONFIG_PATH= "${pkg_config}" --cflags --libs kvrsig)
echo "pkg-config --cflags --libs kvrsig: ${flags}"
case " ${flags} " in
  *" -Wl,-rpath,${prefix}/${libdir} "*) ;;
  *) echo "kvrsig.pc of ${prefix} gives no run path to ${prefix}/${libdir}" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086  # the flags are words
"${cc}" -std=c99 ${build_flags} -o "${work}/consumer-cc" "${source}/consumer.c" ${flags} -ldl
env -i "${work}/consumer-cc" "${prefix}/${libdir}"
