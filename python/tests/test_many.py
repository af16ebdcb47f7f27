"""The array functions against the per-call ones, element by element: over
the golden vectors, over a large random sample of every type, format and
direction, and over the kinds of array a host hands in. The per-call
functions call the shared library, so where the array functions run the
compiled routines this is also the check that those give the library's bits
on this target."""

import array
import csv
import math
import os
import random
import struct

import pytest

import kvrsig
from kvrsig import _backend

numpy = pytest.importorskip("numpy")

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "vectors", "golden.csv")
FORMATS = [0, kvrsig.RAW_SIGNED, kvrsig.RAW_32BIT, kvrsig.RAW_SIGNED | kvrsig.RAW_32BIT]
TYPES = list(range(kvrsig.COUNT + 1))           # every row and one unknown type


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def flags(raw_format):
    return dict(signed=bool(raw_format & kvrsig.RAW_SIGNED), bits32=bool(raw_format & kvrsig.RAW_32BIT))


@pytest.fixture(params=["compiled", "per-call"])
def path(request, monkeypatch):
    """Both paths of the array functions: as installed, and the fallback."""
    if request.param == "compiled":
        if kvrsig.ARRAY_PATH != "compiled":
            pytest.skip("no compiled part: %s" % kvrsig.NATIVE_IMPORT_ERROR)
    else:
        monkeypatch.setattr(_backend, "native", None)
        monkeypatch.setattr(_backend, "ufuncs", None)
    return request.param


def assert_input_agrees(type_, raws, low, span, raw_format, qualities, context=""):
    """to_engineering_many equals to_engineering for every element."""
    values, quality_out, written = kvrsig.to_engineering_many(
        type_, raws, low=low, span=span, quality=qualities, **flags(raw_format))
    bits = values.view(numpy.uint32)
    for i, raw in enumerate(raws.tolist() if hasattr(raws, "tolist") else raws):
        q = qualities if isinstance(qualities, int) else int(qualities[i])
        expected = kvrsig.to_engineering(type_, int(raw), low=low, span=span, quality=q, **flags(raw_format))
        where = "%s type %s raw %#x format %#x quality %#x" % (context, type_, int(raw), raw_format, q)
        assert int(quality_out[i]) == expected.quality, where
        assert bool(written[i]) == (expected.value is not None), where
        if expected.value is None:
            assert math.isnan(values[i]), where
        elif math.isnan(expected.value):
            assert math.isnan(values[i]), where
        else:
            assert f32(int(bits[i])) == expected.value and \
                struct.pack("<f", expected.value) == struct.pack("<I", int(bits[i])), where


def assert_output_agrees(type_, values, low, span, raw_format, qualities, context=""):
    raws, quality_out, written = kvrsig.to_raw_many(
        type_, values, low=low, span=span, quality=qualities, **flags(raw_format))
    for i, value in enumerate(values.tolist() if hasattr(values, "tolist") else values):
        q = qualities if isinstance(qualities, int) else int(qualities[i])
        expected = kvrsig.to_raw(type_, value, low=low, span=span, quality=q, **flags(raw_format))
        where = "%s type %s value %r format %#x quality %#x" % (context, type_, value, raw_format, q)
        assert int(quality_out[i]) == expected.quality, where
        assert bool(written[i]) == (expected.raw is not None), where
        assert int(raws[i]) == (0 if expected.raw is None else expected.raw), where


# --- golden vectors ----------------------------------------------------------

def golden_groups():
    """The golden rows grouped by (direction, type, low, span, format): each a
    list of (input word or float bits, quality in, result, quality out)."""
    groups = {}
    with open(GOLDEN, newline="") as handle:
        rows = csv.reader(line for line in handle if not line.startswith("#"))
        next(rows)
        for direction, type_, _, low, span, value, raw_format, quality, result, quality_out, _ in rows:
            key = (direction, int(type_), int(low, 16), int(span, 16), int(raw_format, 16))
            groups.setdefault(key, []).append((int(value, 16), int(quality, 16), result, int(quality_out, 16)))
    return groups


@pytest.fixture(scope="module")
def golden():
    return golden_groups()


def test_golden_vectors_input(golden, path):
    checked = 0
    for (direction, type_, low, span, raw_format), rows in golden.items():
        if direction != "in":
            continue
        raws = numpy.array([row[0] for row in rows], numpy.uint32)
        qualities = numpy.array([row[1] for row in rows], numpy.uint16)
        low_f, span_f = f32(low), f32(span)
        assert_input_agrees(type_, raws, low_f, span_f, raw_format, qualities, "golden")
        # And the file itself, where the register rule leaves the word alone.
        values, quality_out, written = kvrsig.to_engineering_many(
            type_, raws, low=low_f, span=span_f, quality=qualities, **flags(raw_format))
        for i, (raw, _, result, expected_quality) in enumerate(rows):
            if type_ in (0, 5) and raw_format & 0xC0000000 == kvrsig.RAW_SIGNED and 0x8000 <= raw <= 0xFFFF:
                continue
            assert quality_out[i] == expected_quality
            if result == "untouched":
                assert not written[i]
            elif math.isnan(f32(int(result, 16))):
                assert math.isnan(values[i])
            else:
                assert values.view(numpy.uint32)[i] == int(result, 16), (type_, hex(raw))
        checked += len(rows)
    assert checked > 30000


def test_golden_vectors_output(golden, path):
    checked = 0
    for (direction, type_, low, span, raw_format), rows in golden.items():
        if direction != "out":
            continue
        values = numpy.array([row[0] for row in rows], numpy.uint32).view(numpy.float32)
        qualities = numpy.array([row[1] for row in rows], numpy.uint16)
        assert_output_agrees(type_, values, f32(low), f32(span), raw_format, qualities, "golden")
        raws, quality_out, written = kvrsig.to_raw_many(
            type_, values, low=f32(low), span=f32(span), quality=qualities, **flags(raw_format))
        for i, (_, _, result, expected_quality) in enumerate(rows):
            assert quality_out[i] == expected_quality
            if result == "untouched":
                assert not written[i]
            else:
                assert raws.view(numpy.uint32)[i] == int(result, 16)
        checked += len(rows)
    assert checked > 30000


# --- a large random sample ---------------------------------------------------

def random_raws(rng, count):
    """Words over the whole 32-bit range, and many near the scales' ends."""
    edges = [0, 255, 256, 799, 800, 819, 4000, 4095, 4096, 6553, 8191, 9999, 0x7FFF, 0x8000, 0xFFFF,
             0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
    words = [rng.getrandbits(32) for _ in range(count // 2)]
    words += [rng.randrange(0, 0x10000) for _ in range(count // 4)]
    words += [(rng.choice(edges) + rng.randrange(-3, 4)) & 0xFFFFFFFF for _ in range(count - len(words))]
    return numpy.array(words, numpy.uint32)


def random_values(rng, count, low, span):
    """Engineering values inside and around the range, and any float at all."""
    values = [low + span * rng.uniform(-0.1, 1.1) for _ in range(count // 2)]
    values += [struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0] for _ in range(count // 4)]
    specials = [0.0, -0.0, math.inf, -math.inf, math.nan, low, low + span, 3.4028234663852886e38, 1e-45]
    values += [rng.choice(specials) for _ in range(count - len(values))]
    return numpy.array(values, numpy.float32)


RANGES = [(0.0, 100.0), (4.0, 16.0), (-50.0, 150.0), (0.0, 4095.0), (-1e6, 3e6), (100.0, -100.0)]


@pytest.mark.parametrize("type_", TYPES)
def test_random_sample_every_type_and_format(type_, path):
    rng = random.Random(1000 + type_)
    count = 4000 if path == "compiled" else 300
    for raw_format in FORMATS:
        low, span = rng.choice(RANGES)
        qualities = numpy.array([rng.getrandbits(16) for _ in range(count)], numpy.uint16)
        assert_input_agrees(type_, random_raws(rng, count), low, span, raw_format, qualities, "random")
        assert_output_agrees(type_, random_values(rng, count, low, span), low, span, raw_format,
                             qualities, "random")


def test_unknown_type_above_the_table(path):
    for type_ in (kvrsig.COUNT, 0xFFFFFFFF):
        values, qualities, written = kvrsig.to_engineering_many(type_, [0, 1], quality=[0x00C3, 0x1234])
        assert not written.any() and numpy.isnan(values).all()
        assert qualities.tolist() == [0x0007, 0x1204]
        raws, qualities, written = kvrsig.to_raw_many(type_, [0.0, 1.0], quality=0xAB57)
        assert raws.tolist() == [0, 0] and not written.any() and qualities.tolist() == [0xAB07] * 2


# --- what a host hands in ----------------------------------------------------

def test_every_integer_dtype_and_layout_gives_the_same(path):
    rng = random.Random(7)
    words = [rng.randrange(0, 0x8000) for _ in range(64)]
    expected = kvrsig.to_engineering_many("LZ12", numpy.array(words, numpy.uint32), low=4.0, span=16.0)
    for dtype in ("u2", "i2", "i4", "u4", "i8", "u8", ">u4", ">i8", "<u2"):
        got = kvrsig.to_engineering_many("LZ12", numpy.array(words, dtype), low=4.0, span=16.0)
        for a, b in zip(expected, got):
            assert a.tobytes() == b.tobytes(), dtype
    strided = numpy.zeros((len(words), 3), numpy.int64)
    strided[:, 1] = words
    others = [strided[:, 1], array.array("I", words), memoryview(array.array("H", words)), words, tuple(words),
              numpy.array(words, object)]
    for raws in others:
        got = kvrsig.to_engineering_many("LZ12", raws, low=4.0, span=16.0)
        for a, b in zip(expected, got):
            assert a.tobytes() == b.tobytes(), type(raws)
    small = [w & 0x7F for w in words]
    assert kvrsig.to_engineering_many("8BN", numpy.array(small, numpy.int8))[0].tobytes() == \
        kvrsig.to_engineering_many("8BN", small)[0].tobytes()


def test_negative_raws_are_twos_complement(path):
    raws = [-1, -32768, -2 ** 31, 5]
    values, _, _ = kvrsig.to_engineering_many("None", numpy.array(raws, numpy.int32), signed=True)
    assert values.tolist() == [-1.0, -32768.0, -2147483648.0, 5.0]
    values, _, _ = kvrsig.to_engineering_many("None", raws)
    assert values.tolist() == [4294967296.0, 4294934528.0, 2147483648.0, 5.0]


def test_every_real_dtype_gives_the_same(path):
    values = [0.0, 12.5, 33.3, 50.0, 99.99, 100.0, -3.0, 250.0]
    expected = kvrsig.to_raw_many("15AL", numpy.array(values, numpy.float32))
    for source in (numpy.array(values),
                   numpy.array(values, ">f8"), array.array("f", values), array.array("d", values), values,
                   memoryview(array.array("d", values)), numpy.array(values)[::-1][::-1]):
        got = kvrsig.to_raw_many("15AL", source)
        for a, b in zip(expected, got):
            assert a.tobytes() == b.tobytes(), source
    ints = kvrsig.to_raw_many("12AL", numpy.array([0, 50, 100], numpy.int64))
    assert ints[0].tolist() == [0, 2048, 4095]
    halves = kvrsig.to_raw_many("12AL", numpy.array([0, 50, 100], numpy.float16))
    assert halves[0].tolist() == [0, 2048, 4095]


def test_per_point_quality_words_go_in_and_come_out(path):
    raws = numpy.array([2048, 5000, 100, 2400], numpy.uint32)
    table = numpy.array([0x1200, 0x34C0, 0x5603, 0x7800], numpy.uint16)
    values, qualities, written = kvrsig.to_engineering_many("LVZ", raws, low=4.0, span=16.0, quality=table)
    assert qualities.tolist() == [0x12C0, 0x340C, 0x560C, 0x78C0]
    assert written.tolist() == [True, False, False, True]
    again = kvrsig.to_engineering_many("LVZ", raws, low=4.0, span=16.0, quality=qualities)
    assert again[1].tolist() == [0x12C0, 0x340C, 0x560C, 0x78C0]     # a point table read twice
    for words in (table.tolist(), array.array("H", table.tolist()), table.astype(numpy.int64)):
        assert kvrsig.to_engineering_many("LVZ", raws, low=4.0, span=16.0, quality=words)[1].tolist() == \
            qualities.tolist()


def test_results_are_numpy_arrays_of_fixed_types():
    values, qualities, written = kvrsig.to_engineering_many("12AL", [0, 4095])
    assert (values.dtype, qualities.dtype, written.dtype) == (numpy.float32, numpy.uint16, numpy.bool_)
    raws, qualities, written = kvrsig.to_raw_many("12AL", [0.0])
    assert (raws.dtype, qualities.dtype, written.dtype) == (numpy.int32, numpy.uint16, numpy.bool_)
    empty = kvrsig.to_engineering_many("12AL", numpy.array([], numpy.uint32))
    assert [len(part) for part in empty] == [0, 0, 0]


def test_without_numpy_results_are_arrays_and_a_byte_mask(monkeypatch, path):
    monkeypatch.setattr(_backend, "_numpy_module", None)
    assert kvrsig.ARRAY_PATHS == {"numpy": None, "sequences": path}
    values, qualities, written = kvrsig.to_engineering_many("LVZ", [2400, 0], low=4.0, span=16.0)
    assert isinstance(values, array.array) and values.typecode == "f"
    assert isinstance(qualities, array.array) and qualities.typecode == "H"
    assert isinstance(written, bytearray) and list(written) == [1, 0]
    assert values[0] == 12.0 and math.isnan(values[1])
    raws, qualities, written = kvrsig.to_raw_many("LVZ", [12.0], low=4.0, span=16.0)
    assert isinstance(raws, array.array) and raws.typecode == "i" and raws.tolist() == [2400]


def test_arrays_from_threads_at_once():
    import threading
    raws = numpy.arange(0, 200000, dtype=numpy.uint32) % 5000
    expected = kvrsig.to_engineering_many("12AL", raws)[0].tobytes()
    results = []

    def convert():
        results.append(kvrsig.to_engineering_many("12AL", raws)[0].tobytes())

    threads = [threading.Thread(target=convert) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 6


# --- which path each kind of input takes, as installed -------------------------

@pytest.mark.parametrize("hidden,paths,reasons", [
    ((), {"numpy": "compiled", "sequences": "compiled"}, []),
    (("_ufuncs",), {"numpy": "per-call", "sequences": "per-call"}, ["kvrsig._ufuncs is not installed"]),
    (("_native",), {"numpy": "compiled", "sequences": "compiled"}, ["kvrsig._native is not installed"]),
    (("_native", "_ufuncs"), {"numpy": "per-call", "sequences": "per-call"},
     ["kvrsig._native is not installed", "kvrsig._ufuncs is not installed"]),
])
def test_array_path_says_what_an_installation_without_a_module_runs(tmp_path, hidden, paths, reasons):
    """A copy of the package with a compiled module's file left out, as a
    wheel built without it would be: ARRAY_PATHS says per kind of input what
    runs, ARRAY_PATH is "compiled" only when every kind is, and
    NATIVE_IMPORT_ERROR names the missing file's module, not the import
    machinery's circular-import guess."""
    import shutil
    import subprocess
    import sys
    package = os.path.dirname(kvrsig.__file__)
    if kvrsig.ARRAY_PATH != "compiled":
        pytest.skip("this installation lacks a compiled module already: %s" % kvrsig.NATIVE_IMPORT_ERROR)
    copy = tmp_path / "kvrsig"
    shutil.copytree(package, copy, ignore=lambda directory, names: [
        name for name in names if name == "__pycache__" or any(name.startswith(module + ".") for module in hidden)])
    script = ("import json, kvrsig; print(json.dumps([kvrsig.ARRAY_PATHS, kvrsig.ARRAY_PATH, "
              "kvrsig.NATIVE_IMPORT_ERROR, kvrsig.to_engineering_many('12AL', [2048])[0].tolist()]))")
    done = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True,
                          env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    import json
    got_paths, array_path, error, values = json.loads(done.stdout)
    assert got_paths == paths
    assert array_path == ("compiled" if set(paths.values()) == {"compiled"} else "per-call")
    assert values == [50.012210845947266]
    if not reasons:
        assert error is None
    else:
        for reason in reasons:
            assert reason in error
        assert "circular" not in error
