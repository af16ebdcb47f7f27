#!/usr/bin/env bash
# Makes a root of another architecture's Debian packages without installing
# anything into this machine's dpkg: a private apt (its own package lists,
# status and cache, in CACHE) resolves what is asked for, with every
# dependency, as an empty system would need it; `apt-get install
# --download-only` fetches the .debs and `dpkg-deb -x` unpacks each into ROOT.
# Maintainer scripts do not run, so the two things they would do that matter
# here are done instead: the alternatives' links of the BLAS and LAPACK
# libraries, and ROOT/DEBIAN/shlibs and ROOT/DEBIAN/symbols, every package's
# own, where dpkg-shlibdeps looks for them for a library found under ROOT.
#
#   scripts/debian-root.sh ARCH CACHE ROOT PACKAGE|./FILE.deb...
#
# A local .deb is resolved as `apt install ./FILE.deb` resolves it (its own
# Depends from the archive) and unpacked too. ROOT is made again only when
# the request changed; the lists are fetched once per CACHE.
set -euo pipefail

arch=${1:?usage: debian-root.sh ARCH CACHE ROOT PACKAGE...}
cache=${2:?usage: debian-root.sh ARCH CACHE ROOT PACKAGE...}
root=${3:?usage: debian-root.sh ARCH CACHE ROOT PACKAGE...}
shift 3
[ $# -gt 0 ] || { echo "debian-root.sh: no packages named" >&2; exit 2; }

requests=()
for request in "$@"; do
  case "${request}" in
    *.deb) [ -f "${request}" ] || { echo "debian-root.sh: no file ${request}" >&2; exit 2; }
           requests+=("$(realpath "${request}")") ;;
    *) requests+=("${request}") ;;
  esac
done

mkdir -p "${cache}"
cache=$(realpath "${cache}")
stamp="${root}.request"
# The request and the local packages' contents decide whether ROOT is current.
want=$( { echo "${arch}"; printf '%s\n' "${requests[@]}";
          for r in "${requests[@]}"; do if [ -f "${r}" ]; then sha256sum "${r}"; fi; done; } | sha256sum)
if [ -d "${root}" ] && [ -f "${stamp}" ] && [ "$(cat "${stamp}")" = "${want}" ]; then
  echo "debian-root: ${root} is current"
  exit 0
fi

mkdir -p "${cache}/lists/partial" "${cache}/archives/partial"
: > "${cache}/status.empty"
apt_options=(
  -o "APT::Architecture=${arch}" -o "APT::Architectures::=${arch}"
  -o "Dir::State=${cache}" -o "Dir::State::lists=${cache}/lists"
  -o "Dir::State::status=${cache}/status.empty"
  -o "Dir::Cache=${cache}" -o "Dir::Cache::archives=${cache}/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "Debug::NoLocking=true"
  -o "Acquire::Languages=none" -o "APT::Install-Recommends=false"
  -o "APT::Get::AllowUnauthenticated=false" -q)
# apt's downloads run as _apt when started as root, otherwise as the user.
if [ "$(id -u)" -ne 0 ]; then apt_options+=(-o "APT::Sandbox::User=$(id -un)"); fi

update_lists() {
  echo "debian-root: the ${arch} package lists"
  apt-get "${apt_options[@]}" update > "${cache}/update.log" 2>&1 \
    || { cat "${cache}/update.log" >&2; exit 1; }
  touch "${cache}/lists.done"
}
if [ ! -f "${cache}/lists.done" ]; then update_lists; fi

# Nothing is installed in the private status, so the list apt prints is
# every package the request needs, essential ones included where depended on.
# Lists kept from an earlier build may name versions the archive has since
# replaced: a failed download fetches them again, once.
log="${root}.log"
download() { apt-get "${apt_options[@]}" -y --download-only install "${requests[@]}" > "${log}" 2>&1; }
if ! download; then
  update_lists
  download || { cat "${log}" >&2; exit 1; }
fi
mapfile -t names < <(apt-get "${apt_options[@]}" -s install "${requests[@]}" 2>/dev/null \
  | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p')
[ ${#names[@]} -gt 0 ] || { echo "debian-root.sh: apt resolved nothing for ${requests[*]}" >&2; exit 1; }

rm -rf "${root}" "${stamp}"
mkdir -p "${root}/DEBIAN"
: > "${root}/DEBIAN/shlibs"
: > "${root}/DEBIAN/symbols"
control=$(mktemp -d)
trap 'rm -rf "${control}"' EXIT
local_debs=()
for r in "${requests[@]}"; do if [ -f "${r}" ]; then local_debs+=("${r}"); fi; done
for entry in "${names[@]}"; do
  name=${entry%% *} version=${entry#* }
  deb=""
  for candidate in "${local_debs[@]}" "${cache}/archives/${name}_"*.deb; do
    [ -f "${candidate}" ] || continue
    if [ "$(dpkg-deb -f "${candidate}" Package)" = "${name}" ] \
       && [ "$(dpkg-deb -f "${candidate}" Version)" = "${version}" ]; then
      deb=${candidate}; break
    fi
  done
  [ -n "${deb}" ] || { echo "debian-root.sh: ${name} ${version} was not downloaded" >&2; exit 1; }
  dpkg-deb -x "${deb}" "${root}"
  rm -rf "${control:?}"/*
  dpkg-deb -e "${deb}" "${control}"
  for file in shlibs symbols; do
    if [ -f "${control}/${file}" ]; then cat "${control}/${file}" >> "${root}/DEBIAN/${file}"; fi
  done
  echo "${name} ${version}" >> "${root}/DEBIAN/packages"
done

# The links update-alternatives would make for the reference BLAS and LAPACK.
triplet=$(dpkg-architecture -a "${arch}" -qDEB_HOST_MULTIARCH 2>/dev/null)
for library in libblas.so.3 liblapack.so.3; do
  for provider in blas lapack; do
    if [ -e "${root}/usr/lib/${triplet}/${provider}/${library}" ] && [ ! -e "${root}/usr/lib/${triplet}/${library}" ]; then
      ln -s "${provider}/${library}" "${root}/usr/lib/${triplet}/${library}"
    fi
  done
done

echo "${want}" > "${stamp}"
echo "debian-root: ${root}: ${#names[@]} ${arch} packages"
