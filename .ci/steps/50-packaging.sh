# Packaging as an integrator meets it: build the Debian packages with CPack,
# check them with lintian, install them with dpkg, build and run the consumer
# against /usr (CMake package, pkg-config, and a bare compiler line), and
# install the Python binding offline into a venv and convert a point with it.
# The packages are purged again at the end, whatever happens.
set -euo pipefail
. .ci/lib.sh
ci_install dpkg-dev fakeroot file lintian systemd pkgconf python3 python3-venv python3-dev python3-numpy g++ cmake ninja-build

root=$(pwd)
work="${root}/build/pkg-ci"
rm -rf "${work}"
mkdir -p "${work}"

# The release build for /usr and cpack -G DEB: the deb workflow.
cmake --workflow --preset deb --fresh 2>&1 | tee "${work}/deb-workflow.log"
# A clean package build prints no warning: not the compiler's, CPack's or
# dpkg-shlibdeps'.
if grep -Ei 'warning' "${work}/deb-workflow.log"; then
  echo "the deb workflow printed the warnings above"; exit 1
fi
mapfile -t debs < <(ls "${root}"/build/deb/packages/*.deb)
printf 'built: %s\n' "${debs[@]##*/}"
for name in libkvrsig1 libkvrsig-dev kvrsig; do
  ls "${root}"/build/deb/packages/${name}_*.deb >/dev/null
done

# The Python package, with its compiled part (the build needs python3-dev).
printf '%s\n' "${debs[@]}" | grep -q '/python3-kvrsig_' || { echo "no python3-kvrsig package"; exit 1; }

# An initial upload that closes no Debian bug is what a package made outside
# Debian always is; everything else must be clean.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}"

# Every package is the project's version, with Debian revision 1.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${root}/build/deb/CMakeCache.txt")
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "${deb}" Version)" = "${version}-1" ] \
    || { echo "${deb##*/}: Version $(dpkg-deb -f "${deb}" Version), not ${version}-1"; exit 1; }
done

packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "${deb}" Package)"); done
cleanup() { dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; }
trap cleanup EXIT
dpkg -i "${debs[@]}"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="/usr/lib/${multiarch}"
test -L "${libdir}/libkvrsig.so.1" && test -L "${libdir}/libkvrsig.so"
# grep reads the whole cache list: a grep -q that stopped at the first match
# would leave ldconfig writing into a closed pipe, a SIGPIPE that pipefail
# reports as the step's failure.
ldconfig -p | grep 'libkvrsig.so.1 ' > /dev/null

for mode in OFF ON; do
  cmake -S tests/consumer -B "${work}/consumer-${mode}" -G Ninja \
    -DKVRSIG_CONSUMER_PKGCONFIG=${mode} -DKVRSIG_EXPECTED_LIBDIR="${libdir}"
  cmake --build "${work}/consumer-${mode}"
  ctest --test-dir "${work}/consumer-${mode}" --output-on-failure
done

# No build system at all: the compiler line pkg-config gives.
cc -std=c99 -Wall -Wextra -Werror -o "${work}/consumer-cc" tests/consumer/consumer.c \
  $(pkg-config --cflags --libs kvrsig) -ldl
"${work}/consumer-cc" "${libdir}"

/usr/bin/kvrsig list
# The installed version, as the tool, pkg-config and Python report it.
[ "$(/usr/bin/kvrsig --version)" = "kvrsig ${version}" ] || { echo "kvrsig --version: $(/usr/bin/kvrsig --version)"; exit 1; }
[ "$(pkg-config --modversion kvrsig)" = "${version}" ] || { echo "pkg-config: $(pkg-config --modversion kvrsig)"; exit 1; }
# /usr is searched by the loader: the packaged kvrsig.pc gives no run path.
case "$(pkg-config --libs kvrsig)" in *rpath*) echo "kvrsig.pc in /usr: $(pkg-config --libs kvrsig)"; exit 1 ;; esac
# The packaged (release, hardened) build gives the datasheet's numbers bit for bit.
/usr/bin/python3 docs/generate_datasheet.py --tool /usr/bin/kvrsig --check
# The tool's run path is relative to itself, never a build directory.
runpath=$(readelf -d /usr/bin/kvrsig | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
[ "${runpath}" = "\$ORIGIN/../lib/${multiarch}" ] || { echo "/usr/bin/kvrsig run path: ${runpath}"; exit 1; }
test -f /usr/share/man/man1/kvrsig.1.gz
# kvrsig serve's unit, where Debian's systemd reads packaged units, starting
# the installed tool, and read by systemd-analyze as systemd would read it
# (it only warns of unknown keys and bad values, so any word it says fails).
unit=/lib/systemd/system/kvrsig-serve@.service
test -f "${unit}"
grep -qx 'ExecStart=/usr/bin/kvrsig serve --state-dir ${STATE_DIRECTORY} /etc/kvrsig/%i.toml' "${unit}"
said=$(cd /lib/systemd/system && systemd-analyze verify --man=no kvrsig-serve@.service 2>&1)
[ -z "${said}" ] || { echo "${said}"; exit 1; }
/usr/bin/kvrsig serve --help > /dev/null
# The example point list the manual page names, where the package puts it,
# agrees with its own expectations under the installed tool.
/usr/bin/kvrsig check /usr/share/doc/kvrsig/examples/points.csv

# python3-kvrsig: Debian's python3 finds the package in dist-packages, its
# compiled part, and the library of libkvrsig1 through the system loader.
(cd "${work}" && env -u KVRSIG_LIBRARY KVRSIG_VERSION="${version}" /usr/bin/python3 - <<'PY'
import os
import kvrsig
import kvrsig._ufuncs  # the array conversions as numpy ufuncs, against Debian's numpy
print("python3-kvrsig:", kvrsig.__file__, kvrsig.ARRAY_PATH, kvrsig.library()._name)
assert kvrsig.__file__.startswith("/usr/lib/python3/dist-packages/kvrsig/")
assert kvrsig.__version__ == os.environ["KVRSIG_VERSION"], kvrsig.__version__
assert kvrsig.ARRAY_PATH == "compiled", kvrsig.NATIVE_IMPORT_ERROR
assert kvrsig.library()._name == "libkvrsig.so.1"
values, quality, written = kvrsig.to_engineering_many("12AL", [2048, 5000])
assert values.tolist() == [50.012210845947266, 122.1001205444336] and quality.tolist() == [0xC0, 0x56]
assert kvrsig.Quality(0x56).ua_status == 0x40940600
PY
)

# The README's own install, run as it stands: scripts/setup (nothing left to
# install by now), a fresh venv from Debian's python3 with
# --system-site-packages, and pip install ./python under pip's
# default build isolation, offline (the backend needs nothing from an index;
# pip's environment says so, and that no cached wheel is taken).
# The package must carry its own copy of the library and both compiled
# modules, and convert with no KVRSIG_LIBRARY.
readme_install=$(awk '/^Python: a venv/ {found = 1} found && /^```sh$/ {inside = 1; next}
                      inside && /^```$/ {exit} inside' README.md)
printf 'the README installs with:\n%s\n' "${readme_install}"
grep -q 'pip install ./python' <<< "${readme_install}" || { echo "no pip install in the README's Python section"; exit 1; }
rm -rf build/venv
PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 bash -euo pipefail -c "${readme_install}"
pip_version=$("${root}/build/venv/bin/pip" show kvrsig | sed -n 's/^Version: //p')
[ "${pip_version}" = "${version}" ] || { echo "pip install ./python: kvrsig ${pip_version}, not ${version}"; exit 1; }
(cd "${work}" && env -u KVRSIG_LIBRARY "${root}/build/venv/bin/python" - <<'PY'
import kvrsig
value, quality = kvrsig.to_engineering("12AL", 2048, low=0.0, span=100.0)
raw, _ = kvrsig.to_raw("12AL", 75.0, low=0.0, span=100.0)
print("python: 12AL 0..100 raw 2048 ->", value, quality, "; 75.0 ->", raw)
print("python: library", kvrsig.library()._name, "; arrays:", kvrsig.ARRAY_PATHS)
assert kvrsig.library()._name.endswith("/site-packages/kvrsig/libkvrsig.so.1")
assert kvrsig.ARRAY_PATHS == {"numpy": "compiled", "sequences": "compiled"}, kvrsig.NATIVE_IMPORT_ERROR
assert kvrsig.ARRAY_PATH == "compiled" and kvrsig.NATIVE_IMPORT_ERROR is None
import kvrsig._native, kvrsig._ufuncs
assert kvrsig.to_raw_many("12AL", [75.0])[0].tolist() == [3071]
assert value == 50.012210845947266 and quality.is_good and quality == 0x00C0
assert raw == 3071
assert len(kvrsig.types()) == 21
PY
)
# How much the ufuncs are worth, for the log (a figure, not a check).
(cd "${work}" && env -u KVRSIG_LIBRARY "${root}/build/venv/bin/python" "${root}/python/bench/arrays.py" \
  --against-per-call --points 1000000 --rounds 5)
echo "packaging: all checks passed"
