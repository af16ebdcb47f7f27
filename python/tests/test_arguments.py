"""Arguments as strictly as the kvrsig tool takes them: every wrong kind is a
TypeError and every value that does not fit a ValueError, naming the
argument, for the per-call and the array functions alike; the tool's
defaults; the 16-bit register rule; a library that is not KVRSig."""

import array
import ctypes.util
import math
import os
import subprocess
import sys
from fractions import Fraction

import pytest

import kvrsig
from kvrsig import _native_rules

try:
    import numpy
except ImportError:  # the cases that need numpy are left out below
    numpy = None


def engineering(**kwargs):
    return lambda: kvrsig.to_engineering(kwargs.pop("type_", "12AL"), kwargs.pop("raw", 2048), **kwargs)


def raw_of(**kwargs):
    return lambda: kvrsig.to_raw(kwargs.pop("type_", "12AL"), kwargs.pop("value", 50.0), **kwargs)


# (call, exception, text the message must contain)
HOSTILE = [
    # raws: only ints
    (engineering(raw=2048.9), TypeError, "raw must be an int, not float"),
    (engineering(raw="2048"), TypeError, "raw must be an int, not str"),
    (engineering(raw=b"2048"), TypeError, "raw must be an int, not bytes"),
    (engineering(raw=" 2048 "), TypeError, "raw"),
    (engineering(raw=Fraction(7, 2)), TypeError, "raw must be an int, not Fraction"),
    (engineering(raw=True), TypeError, "raw must be an int, not bool"),
    (engineering(raw=2 ** 32), ValueError, "raw: 4294967296 is out of range"),
    (engineering(raw=-2 ** 31 - 1), ValueError, "raw: -2147483649 is out of range"),
    # types: an int index or a code string
    (engineering(type_=2.7), TypeError, "type_ must be an int index or a code str, not float"),
    (engineering(type_=b"12"), TypeError, "not bytes"),
    (engineering(type_="12"), kvrsig.UnknownCodeError, "'12'"),
    (engineering(type_=True), TypeError, "type_"),
    (engineering(type_=-1), ValueError, "type_"),
    (engineering(type_=None), TypeError, "type_"),
    # quality words: ints from 0 to 0xFFFF
    (engineering(quality=1.9), TypeError, "quality must be an int, not float"),
    (engineering(quality=0x10000), ValueError, "quality: 65536 is not a quality word"),
    (engineering(quality=-1), ValueError, "quality: -1"),
    (engineering(quality="0xC0"), TypeError, "quality"),
    # real numbers within the float range; inf and nan are taken
    (raw_of(value=1e39), ValueError, "value: 1e+39 is out of range for a 32-bit float"),
    (raw_of(value=-1e39), ValueError, "value: -1e+39 is out of range"),
    (raw_of(value=1e-50), ValueError, "value: 1e-50 would round to 0"),
    (raw_of(value="50"), TypeError, "value must be a real number, not str"),
    (raw_of(value=1j), TypeError, "value must be a real number, not complex"),
    (raw_of(value=False), TypeError, "value must be a real number, not bool"),
    (raw_of(span=1e39), ValueError, "span: 1e+39 is out of range"),
    (raw_of(span=1e-50), ValueError, "span: 1e-50 would round to 0"),
    (raw_of(span=10 ** 400), ValueError, "span: an int of 401 digits is out of range"),
    (raw_of(low=1e39), ValueError, "low: 1e+39"),
    (engineering(span=1e39), ValueError, "span: 1e+39"),
    (engineering(low="0"), TypeError, "low must be a real number, not str"),
    # the format flags are booleans
    (engineering(signed=1), TypeError, "signed must be True or False, not int"),
    (raw_of(bits32="yes"), TypeError, "bits32 must be True or False, not str"),
]


@pytest.mark.parametrize("call,error,text", HOSTILE)
def test_hostile_arguments_per_call(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


# (function, data, keyword arguments, exception, text): the array functions
# name the element.
def _hostile_arrays():
    cases = [
        (kvrsig.to_engineering_many, [0, "12"], {}, TypeError, "raws[1] must be an int, not str"),
        (kvrsig.to_engineering_many, [0, 1, 2 ** 32], {}, ValueError, "raws[2]: 4294967296 is out of range"),
        (kvrsig.to_engineering_many, [-2 ** 31 - 1], {}, ValueError, "raws[0]: -2147483649"),
        (kvrsig.to_engineering_many, [0, 1.5], {}, TypeError, "raws[1] must be an int, not float"),
        (kvrsig.to_engineering_many, [True], {}, TypeError, "raws[0] must be an int, not bool"),
        (kvrsig.to_engineering_many, "2048", {}, TypeError, "raws must be a sequence or buffer"),
        (kvrsig.to_engineering_many, b"\x01\x02", {}, TypeError, "raws must be a sequence or buffer"),
        (kvrsig.to_engineering_many, None, {}, TypeError, "raws must be a sequence or buffer"),
        (kvrsig.to_engineering_many, {2048, 5000}, {}, TypeError, "raws must be a sequence or buffer"),
        (kvrsig.to_engineering_many, {40001: 2048}, {}, TypeError, "not dict (which has no element order"),
        (kvrsig.to_engineering_many, {0: 1}.keys(), {}, TypeError, "not dict_keys"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=frozenset([0xC0, 0x0C])), TypeError,
         "quality must be a sequence or buffer"),
        (kvrsig.to_raw_many, {1.0, 2.0}, {}, TypeError, "values must be a sequence or buffer of real numbers, not set"),
        (kvrsig.to_engineering_many, array.array("d", [1.0]), {}, TypeError, "raws must hold integers"),
        (kvrsig.to_engineering_many, array.array("f", [1.0]), {}, TypeError, "raws must hold integers"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=[0, 0x10000]), ValueError, "quality[1]: 65536"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=[0, 1.0]), TypeError, "quality[1] must be an int"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=[0, 0, 0]), ValueError,
         "do not broadcast together: raws of shape (2,), quality of shape (3,)"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=1.9), TypeError, "quality"),
        (kvrsig.to_engineering_many, [0, 1], dict(quality=array.array("i", [0, -1])), ValueError, "quality[1]: -1"),
        (kvrsig.to_engineering_many, [0], dict(span=1e39), ValueError, "span: 1e+39"),
        (kvrsig.to_raw_many, [0.0, 1e39], {}, ValueError, "values[1]: 1e+39 is out of range"),
        (kvrsig.to_raw_many, [0.0, 0.0, 1e-50], {}, ValueError, "values[2]: 1e-50 would round to 0"),
        (kvrsig.to_raw_many, array.array("d", [0.0, -1e39]), {}, ValueError, "values[1]: -1e+39"),
        (kvrsig.to_raw_many, array.array("d", [1e-50]), {}, ValueError, "values[0]: 1e-50 would round to 0"),
        (kvrsig.to_raw_many, [0.0, "1"], {}, TypeError, "values[1] must be a real number, not str"),
        (kvrsig.to_raw_many, [None], {}, TypeError, "values[0] must be a real number"),
        (kvrsig.to_raw_many, [[1.0], 2.0], {}, TypeError, "values[0] must be a real number, not list"),
    ]
    if numpy is not None:
        cases += [
            (kvrsig.to_engineering_many, numpy.array([0.0, 1.0]), {}, TypeError, "elements of float64 are refused"),
            (kvrsig.to_engineering_many, numpy.array([0, 1], numpy.float32), {}, TypeError, "float32"),
            (kvrsig.to_engineering_many, numpy.array([True]), {}, TypeError, "elements of bool are refused"),
            (kvrsig.to_engineering_many, numpy.array([0, 2 ** 32], numpy.int64), {}, ValueError,
             "raws[1]: 4294967296 is out of range"),
            (kvrsig.to_engineering_many, numpy.array([0, 2 ** 64 - 1], numpy.uint64), {}, ValueError,
             "raws[1]: 18446744073709551615"),
            (kvrsig.to_engineering_many, numpy.array([-2 ** 31 - 1], numpy.int64), {}, ValueError,
             "raws[0]: -2147483649"),
            (kvrsig.to_engineering_many, numpy.array([0, 2 ** 32], ">i8"), {}, ValueError, "raws[1]: 4294967296"),
            (kvrsig.to_engineering_many, numpy.zeros((2, 2), numpy.uint32), dict(low=numpy.zeros(3)), ValueError,
             "raws of shape (2, 2), low of shape (3,)"),
            (kvrsig.to_engineering_many, numpy.array([[0, 1], [2, 2 ** 32]]), {}, ValueError,
             "raws[1, 1]: 4294967296 is out of range"),
            (kvrsig.to_engineering_many, numpy.array([0, 1]), dict(span=numpy.array([[1.0], [1e39]])), ValueError,
             "span[1, 0]: 1e+39 is out of range"),
            (kvrsig.to_engineering_many, numpy.array([0, 1]), dict(quality=numpy.array([[0, 0], [0, 70000]])),
             ValueError, "quality[1, 1]: 70000 is not a quality word"),
            (kvrsig.to_engineering_many, [0], dict(signed=numpy.array([1, 0])), TypeError,
             "signed must be True or False"),
            (kvrsig.to_engineering_many, [0], dict(low=numpy.array([True])), TypeError,
             "low must hold real numbers: elements of bool are refused"),
            (kvrsig.to_engineering_many, [0], dict(quality=numpy.array([1 + 0j])), TypeError,
             "quality must hold quality words"),
            (kvrsig.to_engineering_many, [0, 1], dict(where=numpy.array([True, False])), ValueError,
             "where= needs out="),
            (kvrsig.to_engineering_many, [0], dict(out=(numpy.empty(1, numpy.float16), numpy.empty(1, numpy.uint16),
                                                        numpy.empty(1, bool))), TypeError, "float16"),
            (kvrsig.to_raw_many, [0.0], dict(out=(numpy.empty(1, numpy.int32), numpy.empty(1, numpy.uint8),
                                                  numpy.empty(1, bool))), TypeError, "uint8"),
            (kvrsig.to_engineering_many, numpy.array([1, "12"], object), {}, TypeError, "raws[1] must be an int"),
            (kvrsig.to_engineering_many, numpy.array([1, 2]), dict(quality=numpy.array([1, 0x10000])),
             ValueError, "quality[1]: 65536"),
            (kvrsig.to_engineering_many, numpy.array([1, 2]), dict(quality=numpy.array([1.0, 2.0])),
             TypeError, "quality must hold quality words"),
            (kvrsig.to_raw_many, numpy.array([0.0, 3.5e38]), {}, ValueError, "values[1]: 3.5e+38 is out of range"),
            (kvrsig.to_raw_many, numpy.array([0.0, 1e-46]), {}, ValueError, "values[1]: 1e-46 would round to 0"),
            (kvrsig.to_raw_many, numpy.array([1 + 1j]), {}, TypeError, "elements of complex128 are refused"),
            (kvrsig.to_raw_many, numpy.array(["1"]), {}, TypeError, "values must hold real numbers"),
            # They broadcast, but to 2**64 elements: numpy's own words, with the shapes.
            (kvrsig.to_engineering_many, numpy.broadcast_to(numpy.uint16(0), (1, 2 ** 32)),
             dict(quality=numpy.broadcast_to(numpy.uint16(0), (2 ** 32, 1))), ValueError,
             "too large for an array (numpy: broadcast dimensions too large): raws of shape (1, 4294967296), "
             "quality of shape (4294967296, 1)"),
        ]
    return cases


@pytest.mark.parametrize("many", [False, True], ids=["path-as-installed", "per-call-path"])
@pytest.mark.parametrize("function,data,kwargs,error,text", _hostile_arrays())
def test_hostile_arguments_to_the_array_functions(monkeypatch, many, function, data, kwargs, error, text):
    if many:
        monkeypatch.setattr(kvrsig._backend, "native", None)
    with pytest.raises(error) as raised:
        function("12AL", data, **kwargs)
    assert text in str(raised.value)


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan, 3.4028235e38, -3.4028235e38, 1e-45, -1e-45,
                                   1.5e-45, 3.4028235677973362e38])
def test_the_float_range_itself_and_the_special_values_are_taken(value):
    kvrsig.to_raw("None", value)
    kvrsig.to_raw_many("None", [value])
    kvrsig.to_raw_many("None", array.array("d", [value]))


def test_float32_edges_are_judged_alike_in_both_paths():
    # The double just below and at half a place above FLT_MAX, and around
    # half the smallest subnormal: the per-call check (Python) and the
    # compiled one must agree on each.
    flt_max = 3.4028234663852886e38
    edges = [flt_max, math.nextafter(flt_max + 2.0 ** 103, 0.0), flt_max + 2.0 ** 103, 2.0 ** -150,
             math.nextafter(2.0 ** -150, 1.0), 2.0 ** -149, 5e-324]
    for value in edges + [-edge for edge in edges]:
        try:
            expected = kvrsig.to_raw("None", value).raw
        except ValueError:
            with pytest.raises(ValueError):
                kvrsig.to_raw_many("None", array.array("d", [value]))
            continue
        raws, _, _ = kvrsig.to_raw_many("None", array.array("d", [value]))
        assert raws[0] == expected, value


def test_numpy_integers_are_ints_and_numpy_floats_are_reals():
    if numpy is None:
        pytest.skip("numpy is not installed")
    assert kvrsig.to_engineering(numpy.int32(2), numpy.uint16(2048), quality=numpy.uint16(0)).value == \
        pytest.approx(50.01221, abs=1e-5)
    assert kvrsig.to_raw("12AL", numpy.float32(75.0), span=numpy.float64(100.0)).raw == 3071
    with pytest.raises(TypeError):
        kvrsig.to_engineering("12AL", numpy.float64(2048.0))
    with pytest.raises(TypeError):
        kvrsig.to_engineering("12AL", 1, signed=numpy.int8(1))
    assert kvrsig.to_engineering("Lin", 1, signed=numpy.bool_(True)).quality.is_good


def test_the_defaults_are_the_tools():
    assert kvrsig.to_engineering("12AL", 2048) == kvrsig.to_engineering("12AL", 2048, low=0.0, span=100.0)
    assert kvrsig.to_raw("12AL", 75.0).raw == 3071
    values, _, _ = kvrsig.to_engineering_many("12AL", [2048])
    assert values[0] == kvrsig.to_engineering("12AL", 2048).value
    raws, _, _ = kvrsig.to_raw_many("12AL", [75.0])
    assert raws[0] == 3071


# --- 16-bit registers -------------------------------------------------------

# (type, signed, bits32, register word, word the library is given)
REGISTER_CASES = [
    ("Lin", True, False, 0xFFFF, 0xFFFFFFFF),      # -1
    ("Lin", True, False, 0x8000, 0xFFFF8000),      # -32768
    ("Lin", True, False, 0x7FFF, 0x7FFF),
    ("Lin", True, False, 0x10000, 0x10000),        # not a register: unchanged
    ("Lin", True, True, 0xFFFF, 0xFFFF),           # 32-bit words are whole
    ("Lin", False, False, 0xFFFF, 0xFFFF),         # unsigned 16 bits
    ("None", True, False, 0xFF38, 0xFFFFFF38),     # -200: a signed 16-bit "None" register
    ("None", True, True, 0xFFFF, 0xFFFF),          # "None" of 32 bits reads the whole word
    ("None", False, False, 0xFFFF, 0xFFFF),        # unsigned: 65535
    ("12AL", True, False, 0xFFFF, 0xFFFF),
]


@pytest.mark.parametrize("type_,signed,bits32,word,passed", REGISTER_CASES)
def test_a_16_bit_register_reads_as_a_host_passes_it(type_, signed, bits32, word, passed):
    flags = dict(signed=signed, bits32=bits32, span=100.0)
    expected = kvrsig.to_engineering(type_, passed - (1 << 32) if passed >= 1 << 31 else passed, **flags)
    if passed != word:                             # the word itself would read otherwise
        assert kvrsig.to_engineering(type_, passed, **flags) == expected
    assert kvrsig.to_engineering(type_, word, **flags) == expected
    values, qualities, written = kvrsig.to_engineering_many(type_, [word], **flags)
    assert (values[0], qualities[0], bool(written[0])) == (expected.value, expected.quality, True)


def test_signed_lin_minus_one():
    assert kvrsig.to_engineering("Lin", 0xFFFF, signed=True).value == kvrsig.to_engineering("Lin", -1, signed=True).value


def test_the_python_copy_of_the_register_rule_is_the_compiled_one():
    native = kvrsig._backend.native
    if native is None:
        pytest.skip("no compiled part: nothing to compare with")
    for type_index in list(range(23)) + [0xFFFFFFFF]:
        for raw_format in (0, kvrsig.RAW_SIGNED, kvrsig.RAW_32BIT, kvrsig.RAW_SIGNED | kvrsig.RAW_32BIT,
                           kvrsig.RAW_SIGNED | 1, 0x3FFFFFFF):
            for word in (0, 0x7FFF, 0x8000, 0xABCD, 0xFFFF, 0x10000, 0xFFFF8000, 0xFFFFFFFF):
                compiled = native.register_word(type_index, raw_format, word)
                kvrsig._backend.native = None
                try:
                    assert _native_rules.register_word(type_index, raw_format, word) == compiled
                finally:
                    kvrsig._backend.native = native


# --- the OPC UA status ------------------------------------------------------

@pytest.mark.parametrize("word,status", [
    (0x00C0, 0x00000000), (0x1256, 0x40940600), (0x000C, 0x808B0000), (0x0010, 0x808C0000),
    (0x0013, 0x808C0700), (0x0004, 0x80890000), (0x00D8, 0x00960000), (0x0080, 0x80000000),
])
def test_ua_status(word, status):
    if kvrsig.ARRAY_PATH != "compiled":
        with pytest.raises(kvrsig.NativeUnavailableError):
            kvrsig.Quality(word).ua_status
        return
    assert kvrsig.Quality(word).ua_status == status


def _tool():
    tool = os.environ.get("KVRSIG_TOOL")
    if not tool:
        pytest.skip("KVRSIG_TOOL names no kvrsig tool")
    probe = subprocess.run([tool, "in", "12AL", "2048", "--json"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True)
    if probe.returncode != 0:
        pytest.skip("this kvrsig tool has no --json: %s" % probe.stderr.strip())
    return tool


def test_ua_status_is_the_tools_over_every_low_byte():
    import json
    tool = _tool()
    if kvrsig.ARRAY_PATH != "compiled":
        pytest.skip("no compiled part")
    # Each incoming low byte (with a host byte) through a good read, an
    # exceeded one, two device failures and a sensor failure (the tool takes
    # no unknown type):
    # whatever quality the tool reports, its status must be the binding's.
    points = [("12AL", ["2048", "5000"]), ("LVZ", ["100"]), ("4BCD", ["0x99A0"]), ("15RN", ["0x8000"])]
    seen = set()
    for low_byte in range(256):
        for code, raws in points:
            out = subprocess.run([tool, "in", code] + raws + ["--quality", str(0xA500 | low_byte), "--json"],
                                 stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
            for line in out.splitlines():
                record = json.loads(line)
                assert kvrsig.Quality(record["quality"]).ua_status == record["ua_status"], record
                seen.add(record["quality"] & 0xFF)
    assert len(seen) > 64


# --- finding the library ----------------------------------------------------

@pytest.mark.skipif(sys.platform == "win32", reason="libm is an ELF system's")
def test_a_library_that_is_not_kvrsig_is_refused_by_name():
    libm = ctypes.util.find_library("m")
    with pytest.raises(kvrsig.LibraryNotFoundError) as raised:
        kvrsig._loader.load(environ={"KVRSIG_LIBRARY": libm})
    message = str(raised.value)
    assert "is not KVRSig" in message and libm in message
    for name in kvrsig._loader.FUNCTIONS:
        assert name in message


@pytest.mark.skipif(sys.platform == "win32", reason="libm is an ELF system's")
def test_kvrsig_library_naming_libm_fails_the_first_call_clearly():
    script = ("import kvrsig\n"
              "try:\n"
              "    kvrsig.to_engineering('12AL', 2048)\n"
              "except kvrsig.LibraryNotFoundError as error:\n"
              "    print('refused:', error)\n")
    env = dict(os.environ, KVRSIG_LIBRARY=ctypes.util.find_library("m"),
               PYTHONPATH=os.path.dirname(os.path.dirname(kvrsig.__file__)))
    out = subprocess.run([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True, check=True).stdout
    assert out.startswith("refused:") and "lacks GetFirstSigCond" in out


def test_a_library_lacking_some_functions_names_them():
    class Partial:
        def __init__(self, path):
            pass

        def __getattr__(self, name):
            if name in ("InputSigCond32", "OutputSigCond32"):
                raise AttributeError(name)
            return object()

    with pytest.raises(kvrsig.LibraryNotFoundError) as raised:
        kvrsig._loader.load(environ={"KVRSIG_LIBRARY": "libpartial.so"}, loader=Partial)
    assert "lacks InputSigCond32, OutputSigCond32" in str(raised.value)
    assert "ParseSigCond" not in str(raised.value)


# --- a well-kept package ----------------------------------------------------

def test_the_package_is_typed_and_documented():
    package = os.path.dirname(kvrsig.__file__)
    assert os.path.exists(os.path.join(package, "py.typed"))
    import pydoc
    text = pydoc.render_doc(kvrsig, renderer=pydoc.plaintext)
    for name in ("to_engineering_many", "to_raw_many", "ARRAY_PATH", "ua_status", "LibraryNotFoundError",
                 "sign-extended", "DEFAULT_SPAN"):
        assert name in text, name


@pytest.mark.parametrize("code,raw,named", [
    ("4BCD", 0x000A, "a BCD digit above 9"),
    ("LZ12", 100, "below its live zero"),
    ("LZ12", 4096, "above full scale"),
    ("LZ15", 32767, 'the top "LZ15" word 32767'),
    ("15RN", 0x8000, '"15RN" with bit 15 set'),
    (21, 0, "an unknown type"),
])
def test_help_names_every_word_that_gives_no_value(code, raw, named):
    """help(kvrsig.to_engineering) lists where value is None, and the library agrees."""
    import pydoc
    assert named in " ".join(pydoc.render_doc(kvrsig.to_engineering, renderer=pydoc.plaintext).split())
    assert kvrsig.to_engineering(code, raw).value is None


def test_code_lookups_are_cached(monkeypatch):
    kvrsig.parse("sq15")
    calls = []
    real = kvrsig.library().ParseSigCond

    def counting(*args):
        calls.append(args)
        return real(*args)

    monkeypatch.setattr(kvrsig.library(), "ParseSigCond", counting)
    for _ in range(100):
        assert kvrsig.to_engineering("sq15", 0).quality.is_good
    assert calls == []
    with pytest.raises(kvrsig.UnknownCodeError):
        kvrsig.parse("nope")
    with pytest.raises(kvrsig.UnknownCodeError):
        kvrsig.parse("nope")
    assert len(calls) == 2                          # unknown codes are asked again, not cached
