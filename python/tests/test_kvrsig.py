"""The binding as a Python host uses it: catalogue, conversions, quality,
argument checks and finding the library. The numbers themselves are the
library's; what is tested here is that they cross the ctypes boundary
intact (32-bit floats, signed and unsigned words, the quality word, and
results the library did not write)."""

import math
import os
import shutil
import struct
import subprocess
import sys
import threading

import pytest

import kvrsig
from kvrsig import Quality


def f32(x):
    """The nearest 32-bit float, as Python sees it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


CODES = ["None", "12BN", "12AL", "15BN", "15AL", "Lin", "3BCD", "4BCD", "13BN", "13AL", "8BN",
         "8AL", "LVZ", "LZ12", "LZ15", "SQR", "SQ12", "SQ15", "REG", "15RN", "12CL"]


# --- catalogue -------------------------------------------------------------

def test_types_lists_the_catalogue_in_row_order():
    rows = kvrsig.types()
    assert [row.code for row in rows] == CODES
    assert [row.index for row in rows] == list(range(21))
    assert rows[15].description == "Square Root "       # the trailing space is kept
    assert rows[19].description == "15 Bit Binary with Range Checking"


def test_display_and_parse_agree_with_the_enumeration():
    for row in kvrsig.types():
        assert kvrsig.display(row.index) == row
        assert kvrsig.display(row.code.lower()) == row
        assert kvrsig.parse(row.code.upper()) == row.index


@pytest.mark.parametrize("code,index", [("", 0), ("none", 0), ("lin", 5), ("sq15", 17), ("15rn", 19)])
def test_parse(code, index):
    assert kvrsig.parse(code) == index


@pytest.mark.parametrize("code", ["Lin ", "No Signal Conditioning", "12B", "12AL\0", "\u00e9"])
def test_parse_unknown_code(code):
    with pytest.raises(kvrsig.UnknownCodeError) as raised:
        kvrsig.parse(code)
    assert isinstance(raised.value, KeyError)
    assert repr(code) in str(raised.value)


@pytest.mark.parametrize("index", [21, 0xFFFFFFFF])
def test_display_beyond_the_last_row(index):
    with pytest.raises(kvrsig.KVRSigError) as raised:
        kvrsig.display(index)
    assert raised.value.code == 31


def test_get_first_and_get_next_walk_the_cursor():
    assert kvrsig.get_first() == kvrsig.TypeInfo(0, "None", "No Signal Conditioning")
    walked = [kvrsig.get_next() for _ in range(20)]
    assert [row.code for row in walked] == CODES[1:]
    assert kvrsig.get_next() is None
    assert kvrsig.get_next() is None                  # stays at the end
    assert kvrsig.get_first().index == 0
    assert kvrsig.get_next().code == "12BN"


def test_enumerations_from_threads_do_not_interleave():
    results, errors = [], []

    def enumerate_often():
        try:
            for _ in range(50):
                results.append(len(kvrsig.types()))
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=enumerate_often) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert results == [21] * 400


# --- conversions -----------------------------------------------------------

# (type, raw, keyword arguments, value or None, quality word afterwards)
INPUT_CASES = [
    ("12AL", 2048, dict(low=0.0, span=100.0), 50.012210845947266, 0x00C0),
    ("12AL", 5000, dict(low=0.0, span=100.0), 122.1001205444336, 0x0056),
    ("12AL", -1, dict(span=4095.0), -1.0, 0x0056),                    # a negative raw word
    ("13AL", -1, dict(span=8191.0), 4294967296.0, 0x0056),            # the same word, unsigned
    (2, 2048, dict(span=100.0, quality=0xAB00), 50.012210845947266, 0xABC0),  # host bits kept
    ("None", 0xFFFFFFFF, dict(signed=True), -1.0, 0x00C0),
    ("None", 0xFFFFFFFF, dict(), 4294967296.0, 0x00C0),
    ("None", 0xFFFFFFFF, dict(bits32=True), 4294967296.0, 0x00C0),
    ("Lin", -32768, dict(span=100.0, signed=True), 0.0, 0x00C0),       # sign-extended 16 bits
    ("Lin", 0x7FFF, dict(span=100.0, signed=True), 100.0, 0x00C0),
    ("Lin", 0xFFFF, dict(span=100.0), 100.0, 0x00C0),
    ("Lin", 0x80000000, dict(span=100.0, bits32=True), 50.0, 0x00C0),
    ("Lin", 0x80000000, dict(span=100.0, signed=True, bits32=True), 0.0, 0x00C0),
    ("LVZ", 2400, dict(low=4.0, span=16.0), 12.0, 0x00C0),
    ("LVZ", 799, dict(low=4.0, span=16.0, quality=0x1234), None, 0x120C),
    ("LZ15", 32767, dict(span=100.0, quality=0x1234), None, 0x1256),
    ("3BCD", 0x999, dict(span=100.0), 100.0, 0x00C0),
    ("3BCD", 0x99A, dict(span=100.0, quality=0x1203), None, 0x1213),
    ("15RN", 0x8000, dict(span=100.0), None, 0x000C),
    (21, 0, dict(quality=0x1234), None, 0x1204),
    (0xFFFFFFFF, 0, dict(quality=0x00C3), None, 0x0007),
]


@pytest.mark.parametrize("type_,raw,kwargs,value,quality", INPUT_CASES)
def test_to_engineering(type_, raw, kwargs, value, quality):
    reading = kvrsig.to_engineering(type_, raw, **kwargs)
    assert reading.value == value
    assert reading.quality == quality
    assert isinstance(reading.quality, Quality)


def test_to_engineering_delivers_a_nan_the_library_computes():
    value, quality = kvrsig.to_engineering("SQR", -1, span=100.0)
    assert value is not None and math.isnan(value)
    assert quality.is_good


def test_engineering_range_travels_as_32_bit_floats():
    # 0.1 is not a 32-bit float: the library sees f32(0.1), and the result is
    # a 32-bit float, exactly representable in Python.
    value, _ = kvrsig.to_engineering("12BN", 0, low=0.1, span=1.0)
    assert value == f32(0.1)
    assert value != 0.1
    value, _ = kvrsig.to_engineering("12BN", 4095, low=0.0, span=math.inf)
    assert value == math.inf


# (type, value, keyword arguments, raw as a signed 32-bit number or None, quality afterwards)
OUTPUT_CASES = [
    ("12AL", 75.0, dict(span=100.0), 3071, 0x00C0),
    ("12BN", -1.5, dict(span=4095.0), -1, 0x00C0),
    ("None", 3e9, dict(), -1294967296, 0x00C0),                        # 0xB2D05E00
    ("None", math.nan, dict(), 0, 0x00C0),
    ("Lin", 50.0, dict(span=100.0, bits32=True), -2147483648, 0x00C0),  # 0x80000000
    ("Lin", 0.0, dict(span=100.0, signed=True), -32768, 0x00C0),
    ("Lin", 100.0, dict(span=100.0, signed=True), 32767, 0x00C0),
    ("4BCD", 12.34, dict(span=100.0), 0x1234, 0x00C0),
    ("LVZ", 12.0, dict(low=4.0, span=16.0), 2400, 0x00C0),
    ("SQR", 100.0, dict(span=100.0), 4001, 0x00C0),
    ("12BN", 10.0, dict(span=100.0, quality=0x120C), 410, 0x12CC),
    (21, 75.0, dict(span=100.0, quality=0xAB57), None, 0xAB07),
]


@pytest.mark.parametrize("type_,value,kwargs,raw,quality", OUTPUT_CASES)
def test_to_raw(type_, value, kwargs, raw, quality):
    writing = kvrsig.to_raw(type_, value, **kwargs)
    assert writing.raw == raw
    assert writing.quality == quality


def test_results_unpack_as_pairs():
    value, quality = kvrsig.to_engineering("12AL", 2048, low=0.0, span=100.0)
    raw, quality_out = kvrsig.to_raw("12AL", value, low=0.0, span=100.0, quality=quality)
    assert raw == 2048 and quality_out == 0x00C0


@pytest.mark.parametrize("call", [
    lambda: kvrsig.to_engineering("12BN", 2 ** 32),
    lambda: kvrsig.to_engineering("12BN", -2 ** 31 - 1),
    lambda: kvrsig.to_engineering("12BN", 0, quality=0x10000),
    lambda: kvrsig.to_raw("12BN", 0.0, quality=-1),
    lambda: kvrsig.to_raw(-1, 0.0),
    lambda: kvrsig.to_raw(2 ** 32, 0.0),
])
def test_values_that_do_not_fit_the_c_interface_are_refused(call):
    with pytest.raises(ValueError):
        call()


def test_unknown_code_in_a_conversion():
    with pytest.raises(kvrsig.UnknownCodeError):
        kvrsig.to_engineering("12XY", 0)


# --- quality word ----------------------------------------------------------

@pytest.mark.parametrize("word,status,substatus,limit", [
    (0x00C0, "good", "non-specific", "not limited"),
    (0x00D6, "good", "reserved (5)", "high limited"),      # MarkGood over an old 0x56
    (0x0056, "uncertain", "engineering units exceeded", "high limited"),
    (0x0013, "bad", "sensor failure", "constant"),
    (0x000C, "bad", "device failure", "not limited"),
    (0x0005, "bad", "configuration error", "low limited"),
    (0x0020, "bad", "waiting for initial data", "not limited"),   # OPC UA's Bad_WaitingForInitialData
    (0x0024, "bad", "reserved (9)", "not limited"),
    (0x0080, "not used", "reserved (0)", "not limited"),
])
def test_quality_decoding(word, status, substatus, limit):
    quality = Quality(0xAB00 | word)
    assert (quality.status, quality.substatus_name, quality.limit) == (status, substatus, limit)
    assert quality.host_bits == 0xAB
    assert quality == 0xAB00 | word
    assert quality.is_good == (status == "good")
    assert quality.is_bad == (status == "bad")
    assert quality.is_uncertain == (status == "uncertain")
    assert "0x%04X" % (0xAB00 | word) in repr(quality)


def test_quality_is_16_bits():
    with pytest.raises(ValueError):
        Quality(0x10000)
    with pytest.raises(TypeError):
        Quality(192.5)


# --- finding the library ---------------------------------------------------

def test_named_library_is_the_only_place_tried(tmp_path):
    missing = str(tmp_path / "libkvrsig.so.1")
    places = kvrsig._loader.candidates(environ={"KVRSIG_LIBRARY": missing})
    assert places == [("KVRSIG_LIBRARY=" + missing, missing)]
    with pytest.raises(kvrsig.LibraryNotFoundError) as raised:
        kvrsig._loader.load(environ={"KVRSIG_LIBRARY": missing})
    assert missing in str(raised.value)


def test_no_library_anywhere_says_where_it_looked(tmp_path):
    def refuse(path):
        raise OSError("cannot open %s" % path)

    with pytest.raises(kvrsig.LibraryNotFoundError) as raised:
        kvrsig._loader.load(environ={}, package_dir=str(tmp_path),
                            system_names=["libkvrsig.so.1"], loader=refuse)
    message = str(raised.value)
    assert "next to the package" in message and str(tmp_path) in message
    assert "system loader: libkvrsig.so.1" in message
    assert "KVRSIG_LIBRARY" in message and "libkvrsig1" in message


@pytest.mark.skipif(not os.environ.get("KVRSIG_LIBRARY"), reason="needs KVRSIG_LIBRARY for a copy")
@pytest.mark.skipif(sys.platform == "win32", reason="file names of ELF systems")
def test_library_next_to_the_package_is_found(tmp_path):
    package = os.path.dirname(kvrsig.__file__)
    shutil.copytree(package, str(tmp_path / "kvrsig"), ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.realpath(os.environ["KVRSIG_LIBRARY"]), str(tmp_path / "kvrsig" / "libkvrsig.so.1"))
    env = {key: value for key, value in os.environ.items()
           if key not in ("KVRSIG_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    script = ("import kvrsig; print(kvrsig.library()._name); "
              "print(kvrsig.to_engineering('12AL', 2048, low=0.0, span=100.0).value)")
    out = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), env=env,
                         stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout.split()
    assert out == [str(tmp_path / "kvrsig" / "libkvrsig.so.1"), "50.012210845947266"]
