#!/usr/bin/env bash
# Runs the Debian packages that `cmake --workflow --preset deb-ARCH` made as a
# gateway of that architecture would, under qemu, and compares every result
# with the x86-64 packages' (`cmake --workflow --preset deb`, built here if
# missing):
#   - kvrsig, python3-kvrsig and libkvrsig1 are resolved as `apt install
#     ./PACKAGE.deb` resolves them (their Depends, from Debian's archive of
#     that architecture) and unpacked with everything they need into an
#     empty root (scripts/debian-root.sh; nothing installed on this machine);
#   - kvrsig list, kvrsig in and out for every type, kvrsig check on the
#     example commissioning list and on one of every type, kvrsig poll of every type (16-bit, and 32-bit in
#     both word orders) and kvrsig write, against Debian's pymodbus on
#     127.0.0.1: the same text and JSON as x86-64, `time` aside;
#   - Python: import kvrsig, and array conversions of every type, the same
#     bits as x86-64.
#
#   scripts/check-gateway.sh arm64|armhf
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arch=${1:?usage: check-gateway.sh arm64|armhf}
case "${arch}" in
  arm64) triplet=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf; qemu=qemu-arm ;;
  *) echo "check-gateway.sh: no packages for ${arch}" >&2; exit 2 ;;
esac
fail() { echo "gateway-${arch}: $*" >&2; exit 1; }

packages="${root}/build/deb-${arch}/packages"
work="${root}/build/gateway-${arch}"
rm -rf "${work}"
mkdir -p "${work}"

# --- the packages' fields ----------------------------------------------------
debs=()
for name in libkvrsig1 libkvrsig-dev kvrsig python3-kvrsig; do
  deb=$(ls "${packages}/${name}"_*_"${arch}".deb 2>/dev/null) || fail "no ${name} package in ${packages}"
  [ "$(dpkg-deb -f "${deb}" Architecture)" = "${arch}" ] || fail "${deb##*/}: Architecture is not ${arch}"
  # Every dependency with a version, under its name in the archive (no
  # architecture qualifier, no cross toolchain's package); numpy's ABI is a
  # virtual package, which has no version to name.
  depends=$(dpkg-deb -f "${deb}" Depends)
  IFS=',' read -ra entries <<< "${depends}"
  for entry in "${entries[@]}"; do
    entry=$(echo "${entry}" | sed 's/^ *//; s/ *$//')
    [[ "${entry}" =~ ^python3-numpy-abi[0-9]+$ ]] && continue
    [[ "${entry}" =~ ^[a-z0-9][a-z0-9.+-]*\ \((=|\>=|\<\<)\ [^\)]+\)$ ]] \
      || fail "${deb##*/}: Depends entry '${entry}' has no version or names an architecture"
    [[ "${entry}" != *-cross* ]] || fail "${deb##*/}: Depends names a cross package: ${entry}"
  done
  echo "gateway-${arch}: ${deb##*/}: Depends: ${depends}"
  debs+=("${deb}")
done
dpkg-deb -c "${packages}/kvrsig_"*"_${arch}.deb" > "${work}/kvrsig.contents"
for file in usr/bin/kvrsig usr/share/man/man1/kvrsig.1.gz usr/share/bash-completion/completions/kvrsig \
            usr/share/zsh/vendor-completions/_kvrsig; do
  grep -q " ./${file}$" "${work}/kvrsig.contents" || fail "kvrsig package lacks /${file}"
done
dpkg-deb -c "${packages}/python3-kvrsig_"*"_${arch}.deb" > "${work}/python3-kvrsig.contents"
grep -q "/kvrsig/_native\.cpython-3[0-9]*-${triplet}\.so$" "${work}/python3-kvrsig.contents" \
  || fail "python3-kvrsig lacks the ${triplet} extension"
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}"

# --- the x86-64 packages, unpacked, for the reference ---------------------------
if ! ls "${root}"/build/deb/packages/kvrsig_*_amd64.deb >/dev/null 2>&1; then
  cmake --workflow --preset deb --fresh > "${work}/deb-amd64.log"
fi
native="${work}/native"
for name in libkvrsig1 kvrsig python3-kvrsig; do
  dpkg-deb -x "$(ls "${root}/build/deb/packages/${name}"_*.deb)" "${native}"
done
native_multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
amd64_tool() { "${native}/usr/bin/kvrsig" "$@"; }
amd64_python() {
  KVRSIG_LIBRARY="${native}/usr/lib/${native_multiarch}/libkvrsig.so.1" \
    PYTHONPATH="${native}/usr/lib/python3/dist-packages" /usr/bin/python3 "$@"
}

# --- the gateway's root: the packages with their dependencies ----------------------
gateway="${work}/root"
cache="${root}/build/deb-${arch}/debian-root/apt"  # the package lists the build fetched
start=$(date +%s)
scripts/debian-root.sh "${arch}" "${cache}" "${gateway}" \
  "${packages}/libkvrsig1_"*"_${arch}.deb" "${packages}/kvrsig_"*"_${arch}.deb" \
  "${packages}/python3-kvrsig_"*"_${arch}.deb" python3-numpy
echo "gateway-${arch}: root of $(wc -l < "${gateway}/DEBIAN/packages") packages in $(( $(date +%s) - start )) s"
python_name=$(basename "$(ls -d "${gateway}"/usr/lib/python3.[0-9]*)")
# qemu falls back to this machine's file for a path the root lacks; the
# directories Python adds to its path when they exist are made, empty.
mkdir -p "${gateway}/usr/local/lib/${python_name}/dist-packages" "${gateway}/usr/lib/python3.11/site-packages"
gateway_tool() { "${qemu}" -L "${gateway}" "${gateway}/usr/bin/kvrsig" "$@"; }
gateway_python() { "${qemu}" -L "${gateway}" "${gateway}/usr/bin/${python_name}" -I "$@"; }

# The same bits but for the sign and payload of a NaN, which follow the CPU
# (README: "SQR" reads raw -1 as 0xFFC00000 on x86, 0x7FC00000 on ARM).
same() {  # same WHAT FILE-A FILE-B
  sed -i 's/-nan\b/nan /g' "$2" "$3"
  cmp -s "$2" "$3" || { diff "$2" "$3" | head -20 >&2; fail "$1 differs from x86-64"; }
  echo "gateway-${arch}: $1: $(wc -l < "$2") lines, the same as x86-64"
}

# --- the tool ---------------------------------------------------------------
readelf -h "${gateway}/usr/bin/kvrsig" | grep "Machine:.*$(case ${arch} in arm64) echo AArch64;; *) echo ARM;; esac)" > /dev/null \
  || fail "usr/bin/kvrsig is not an ${arch} program"
gateway_tool --version
gateway_tool list > "${work}/list.arm"; amd64_tool list > "${work}/list.x86"
same "kvrsig list" "${work}/list.arm" "${work}/list.x86"

mapfile -t types < <(amd64_tool list --json | /usr/bin/python3 -c 'import json,sys; [print(json.loads(l)["code"]) for l in sys.stdin]')
raws="0 1 2 100 999 2048 4095 4096 8191 16383 32767 32768 0x0999 0x1234 0x9999 0xFFFF -1 -200 0x7FFFFFFF"
values="-1e9 -50 -0.5 0 0.25 33.3 50 75 99.99 100 100.5 1e9 inf -inf nan"
for tool in amd64_tool gateway_tool; do
  for type in "${types[@]}"; do
    ${tool} in "${type}" ${raws} --json
    ${tool} in "${type}" ${raws} --low -40 --span 160
    ${tool} out "${type}" ${values} --json
  done > "${work}/convert.${tool}"
done
same "kvrsig in and out, every type" "${work}/convert.gateway_tool" "${work}/convert.amd64_tool"

# A commissioning list of every type, its expectations the x86-64 tool's
# results: the gateway's check must find every row to hold.
/usr/bin/python3 - "${work}/convert.amd64_tool" > "${work}/commissioning.csv" <<'PY'
import json, sys
print("name,type,low,span,direction,input,expect,format,quality")
n = 0
for line in open(sys.argv[1]):
    if not line.startswith("{"):
        continue
    r = json.loads(line)
    n += 1
    if r["direction"] == "in":
        expect = "not written" if not r["written"] else ("nan" if r["value"] == "nan" else r["value"])
        given = r["raw"]
    else:
        if not r["written"]:
            continue
        expect, given = r["raw"], r["value"]
    print(f"P{n},{r['type']},{r['low']},{r['span']},{r['direction']},{given},{expect},,{r['quality']:#x}")
PY
gateway_tool check "${work}/commissioning.csv" > "${work}/check.arm" \
  || { tail "${work}/check.arm" >&2; fail "kvrsig check found rows that do not hold"; }
amd64_tool check "${work}/commissioning.csv" --json > "${work}/check.x86"
gateway_tool check "${work}/commissioning.csv" --json > "${work}/check.arm"
same "kvrsig check of $(($(wc -l < "${work}/commissioning.csv") - 1)) rows" "${work}/check.arm" "${work}/check.x86"

# The example commissioning lists: README's, and any in examples/ whose
# header names expectations.
/usr/bin/python3 - "${work}" <<'PY'
import re, sys
from pathlib import Path
work = Path(sys.argv[1])
lists = [block for block in re.findall(r"^```csv\n(.*?)^```$", Path("README.md").read_text(), re.M | re.S)
         if "expect" in block.splitlines()[0]]
lists += [path.read_text() for path in sorted(Path("examples").glob("*.csv"))
          if any("expect" in line for line in path.read_text().splitlines() if not line.startswith("#"))]
if not lists:
    sys.exit("no example commissioning list (README.md or examples/) to check")
for n, text in enumerate(lists):
    (work / f"example-{n}.csv").write_text(text)
PY
for example in "${work}"/example-*.csv; do
  gateway_tool check "${example}" --json > "${example}.arm" || fail "kvrsig check ${example##*/}: rows do not hold"
  amd64_tool check "${example}" --json > "${example}.x86"
  same "kvrsig check of the example list ${example##*/}" "${example}.arm" "${example}.x86"
done

# --- poll and write against a Modbus server on 127.0.0.1 ----------------------
# Every type over ten words of the holding table of unit 1; the two types
# that read 32-bit words (None, Lin) signed and unsigned, 16- and 32-bit, in
# both word orders, from unit 2.
words=(0 1 2048 4095 4096 0x0999 0x1234 0x7FFF 0x8000 0xFFFF)
pairs=("0x0000,0x0001" "0x1234,0x5678" "0x8000,0x0000" "0xFFFF,0xFFFE" "0x7FFF,0xFFFF")
points="${work}/points.csv"
echo "name,address,type,low,span,table,format,unit,word_order" > "${points}"
registers=()
address=0
for type in "${types[@]}"; do
  for word in "${words[@]}"; do
    echo "${type}-${address},${address},${type},-40,160,holding,,1," >> "${points}"
    registers+=("holding:1:${address}=$(( word ))")
    address=$(( address + 1 ))
  done
done
address=0
for type in None Lin; do
  for word in "${words[@]}"; do
    echo "${type}-signed-${address},${address},${type},-40,160,holding,signed,2," >> "${points}"
    registers+=("holding:2:${address}=$(( word ))")
    address=$(( address + 1 ))
  done
  for pair in "${pairs[@]}"; do
    for format in 32bit signed32; do
      for order in high-first low-first; do
        echo "${type}-${format}-${order}-${address},${address},${type},0,1000000,holding,${format},2,${order}" >> "${points}"
      done
    done
    registers+=("holding:2:${address}=${pair}")
    address=$(( address + 2 ))
  done
done

server_log="${work}/server.log"
/usr/bin/python3 tests/modbus/modbus_server.py tcp --port 0 "${registers[@]}" > "${server_log}" 2>&1 &
server=$!
trap 'kill ${server} 2>/dev/null || true' EXIT
for _ in $(seq 300); do grep -q '^serving tcp' "${server_log}" && break; sleep 0.1; done
port=$(sed -n 's/^serving tcp [^ ]* \([0-9]*\).*/\1/p' "${server_log}")
[ -n "${port}" ] || { cat "${server_log}" >&2; fail "the Modbus server did not start"; }

untimed() { /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    for field in ("time", "unix_ms"):
        r.pop(field, None)
    print(json.dumps(r, sort_keys=True))'; }
for tool in amd64_tool gateway_tool; do
  ${tool} poll "${points}" --tcp "127.0.0.1:${port}" --count 2 --interval 0 --json | untimed > "${work}/poll.${tool}"
done
same "kvrsig poll of $(($(wc -l < "${points}") - 1)) points" "${work}/poll.gateway_tool" "${work}/poll.amd64_tool"

# write: each sends the same value to the same register, so both read back alike.
writes=(None-0:100 12AL-20:42.5 LVZ-120:12.5 Lin-50:-12.5 4BCD-70:99.5 SQR-150:33.3 REG-180:99 12CL-200:100)
writes+=(Lin-signed-20:-20 Lin-32bit-low-first-30:123456.5 Lin-32bit-high-first-32:654321 Lin-signed32-high-first-34:0.25
         None-32bit-low-first-10:1000)
for tool in amd64_tool gateway_tool; do
  for item in "${writes[@]}"; do
    ${tool} write "${points}" "${item%%:*}" "${item#*:}" --tcp "127.0.0.1:${port}" --json
  done | untimed > "${work}/write.${tool}"
done
[ "$(grep -c '"error": null' "${work}/write.gateway_tool")" -eq ${#writes[@]} ] \
  || fail "kvrsig write: not every value was written: $(cat "${work}/write.gateway_tool")"
same "kvrsig write" "${work}/write.gateway_tool" "${work}/write.amd64_tool"

# --- Python -------------------------------------------------------------------
cat > "${work}/arrays.py" <<'PY'
import struct
import kvrsig
import kvrsig._ufuncs  # the numpy ufuncs, built against the gateway's own numpy
import numpy

print(kvrsig.ARRAY_PATH, kvrsig.library()._name, kvrsig.__file__.split("/dist-packages/")[-1])
assert kvrsig.ARRAY_PATH == "compiled", kvrsig.NATIVE_IMPORT_ERROR
raws = numpy.array([0, 1, 2048, 4095, 4096, 0x0999, 0x1234, 0x7FFF, 0x8000, 0xFFFF, 0xFFFFFFFF], dtype=numpy.uint32)
values = numpy.array([-1e9, -0.5, 0, 33.3, 50, 99.99, 100, 1e9, numpy.inf, numpy.nan], dtype=numpy.float32)
for t in kvrsig.types():
    for signed, bits32 in ((False, False), (True, False), (False, True), (True, True)):
        v, q, w = kvrsig.to_engineering_many(t.code, raws, low=-40.0, span=160.0, signed=signed, bits32=bits32)
        bits = ["nan" if numpy.isnan(x) else struct.pack("<f", x).hex() for x in v.astype(numpy.float32)]
        print(t.code, signed, bits32, bits, q.tolist(), w.tolist())
        r, q, w = kvrsig.to_raw_many(t.code, values, low=-40.0, span=160.0, signed=signed, bits32=bits32)
        print(t.code, signed, bits32, r.tolist(), q.tolist(), w.tolist())
# Channels by time, a type and a range per channel, broadcast together.
grid = numpy.arange(4 * 6, dtype=numpy.uint16).reshape(4, 6) * 181
codes = numpy.array([["12AL"], ["LZ12"], ["SQ12"], ["4BCD"]])
v, q, w = kvrsig.to_engineering_many(codes, grid, low=numpy.array([[0.0], [-40.0], [4.0], [0.0]]), span=100.0)
print("grid", [struct.pack("<f", x).hex() for x in v.ravel()], q.ravel().tolist(), w.ravel().tolist())
PY
amd64_python "${work}/arrays.py" > "${work}/python.x86"
gateway_python "${work}/arrays.py" > "${work}/python.arm"
head -1 "${work}/python.arm"
grep -q "^compiled libkvrsig.so.1 kvrsig/__init__.py$" "${work}/python.arm" \
  || fail "python3-kvrsig did not import from dist-packages with its compiled part and libkvrsig1"
# The first line names where things were found; the conversions follow.
tail -n +2 "${work}/python.arm" > "${work}/arrays.arm"; tail -n +2 "${work}/python.x86" > "${work}/arrays.x86"
same "Python array conversions" "${work}/arrays.arm" "${work}/arrays.x86"

echo "gateway-${arch}: all checks passed"
