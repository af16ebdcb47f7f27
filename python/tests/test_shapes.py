"""The array functions over any shape, broadcast arguments and per-element
types, and the numpy ufuncs underneath: every element against the per-call
functions, bit for bit (NaN as NaN), for every type and format."""

import math
import random
import struct

import pytest

import kvrsig
from kvrsig import _backend, _many

numpy = pytest.importorskip("numpy")

FORMATS = [(False, False), (True, False), (False, True), (True, True)]
TYPES = list(range(kvrsig.COUNT + 1))
ufuncs = _backend.ufuncs


@pytest.fixture(params=["ufunc", "per-call"])
def path(request, monkeypatch):
    if request.param == "ufunc":
        if ufuncs is None:
            pytest.skip("no kvrsig._ufuncs in this build")
    else:
        monkeypatch.setattr(_backend, "ufuncs", None)
    return request.param


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def broadcast(*arrays):
    return [part.ravel().tolist() for part in numpy.broadcast_arrays(*[numpy.asarray(a) for a in arrays])]


def expected_reading(type_, raw, low, span, signed, bits32, quality):
    got = kvrsig.to_engineering(int(type_), int(raw), low=low, span=span, signed=bool(signed), bits32=bool(bits32),
                                quality=int(quality))
    return (None if got.value is None else got.value), int(got.quality)


def assert_reading(results, type_, raws, low, span, signed, bits32, quality, where=""):
    values, qualities, written = results
    shape = numpy.broadcast_shapes(*(numpy.shape(a) for a in (type_, raws, low, span, signed, bits32, quality)))
    assert values.shape == qualities.shape == written.shape == shape
    assert (values.dtype, qualities.dtype, written.dtype) == (numpy.float32, numpy.uint16, numpy.bool_)
    columns = broadcast(type_, raws, low, span, signed, bits32, quality)
    got_bits = values.view(numpy.uint32).ravel().tolist()
    for i, args in enumerate(zip(*columns)):
        value, word = expected_reading(*args)
        context = "%s element %d %r" % (where, i, args)
        assert qualities.ravel()[i] == word, context
        assert bool(written.ravel()[i]) == (value is not None), context
        if value is None or math.isnan(value):
            assert math.isnan(values.ravel()[i]), context
        else:
            assert got_bits[i] == bits(value), context


def assert_writing(results, type_, values, low, span, signed, bits32, quality, where=""):
    raws, qualities, written = results
    assert raws.dtype == numpy.int32
    columns = broadcast(type_, values, low, span, signed, bits32, quality)
    for i, (t, v, lo, sp, sg, b32, q) in enumerate(zip(*columns)):
        got = kvrsig.to_raw(int(t), v, low=lo, span=sp, signed=bool(sg), bits32=bool(b32), quality=int(q))
        context = "%s element %d %r" % (where, i, (t, v, lo, sp, sg, b32, q))
        assert raws.ravel()[i] == (0 if got.raw is None else got.raw), context
        assert qualities.ravel()[i] == got.quality, context
        assert bool(written.ravel()[i]) == (got.raw is not None), context


def random_words(rng, shape):
    edges = [0, 255, 256, 799, 800, 819, 4095, 4096, 6553, 8191, 9999, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
             0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
    count = int(numpy.prod(shape))
    words = [rng.choice([rng.getrandbits(32), rng.randrange(0x10000), rng.choice(edges)]) for _ in range(count)]
    return numpy.array(words, numpy.uint32).reshape(shape)


def random_reals(rng, shape):
    specials = [0.0, -0.0, math.inf, -math.inf, math.nan, 100.0, 3.4028234663852886e38, 1e-45]
    count = int(numpy.prod(shape))
    values = [rng.choice([rng.uniform(-20, 120), rng.choice(specials),
                          struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0]]) for _ in range(count)]
    return numpy.array(values, numpy.float32).reshape(shape)


# Shapes that broadcast: (raws, type, low, span, signed, quality).
LAYOUTS = [
    ("one type, 2-D channels by time", (4, 6), (), (4, 1), (), (), ()),
    ("a type per channel, range per point", (3, 5), (3, 1), (3, 5), (5,), (), (3, 5)),
    ("a point table, 1-D", (24,), (24,), (24,), (24,), (24,), (24,)),
    ("3-D, everything broadcast", (2, 3, 4), (1, 3, 1), (4,), (2, 1, 1), (3, 1), (2, 3, 4)),
    ("0-d", (), (), (), (), (), ()),
]


@pytest.mark.parametrize("layout", LAYOUTS, ids=[layout[0] for layout in LAYOUTS])
def test_every_shape_and_broadcast_agrees_with_the_per_call_functions(layout, path):
    name, raw_shape, type_shape, low_shape, span_shape, flag_shape, quality_shape = layout
    rng = random.Random(name)
    for round_ in range(3 if path == "ufunc" else 1):
        types = numpy.array([rng.choice(TYPES) for _ in range(int(numpy.prod(type_shape)))],
                            numpy.uint8).reshape(type_shape)
        raws = random_words(rng, raw_shape)
        # A NaN low and an infinite span among the ranges: NaN results, compared as NaNs (their
        # sign and payload are the CPU's choice of operand, not a promise).
        low = numpy.array([rng.choice([0.0, 4.0, -50.0, 1e6, math.nan]) for _ in range(int(numpy.prod(low_shape)))],
                          numpy.float32).reshape(low_shape)
        span = numpy.array([rng.choice([100.0, 16.0, -200.0, 4095.0, math.inf])
                            for _ in range(int(numpy.prod(span_shape)))], numpy.float64).reshape(span_shape)
        signed = numpy.array([rng.random() < 0.5 for _ in range(int(numpy.prod(flag_shape)))]).reshape(flag_shape)
        bits32 = numpy.array(rng.random() < 0.5)
        quality = numpy.array([rng.getrandbits(16) for _ in range(int(numpy.prod(quality_shape)))],
                              numpy.uint16).reshape(quality_shape)
        got = kvrsig.to_engineering_many(types, raws, low=low, span=span, signed=signed, bits32=bits32,
                                         quality=quality)
        assert_reading(got, types, raws, low, span, signed, bits32, quality, name)
        values = random_reals(rng, raw_shape)
        got = kvrsig.to_raw_many(types, values, low=low, span=span, signed=signed, bits32=bits32, quality=quality)
        assert_writing(got, types, values, low, span, signed, bits32, quality, name)


@pytest.mark.parametrize("type_", TYPES)
def test_a_long_run_of_one_type_agrees_with_the_array_loop_of_one_point(type_):
    """A long run of one type, range, format and quality reads through a table
    of the routine's own results; it must give what the one-point loop of
    kvrsig._native gives (itself checked against the library call by call),
    for every word of the table's scale and words beyond it, and in the
    pieces numpy hands a buffered (byte-swapped) array over in."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    words = numpy.concatenate([numpy.arange(0x10000, dtype=numpy.uint32),
                               numpy.array([0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF], numpy.uint32)])
    for signed, bits32 in FORMATS:
        raw_format = (kvrsig.RAW_SIGNED if signed else 0) | (kvrsig.RAW_32BIT if bits32 else 0)
        for low, span, quality in ((0.0, 100.0, 0), (4.0, 16.0, 0xAB56), (-1e6, 3e6, 0x0013)):
            expected = _many.input_many(type_, words, low, span, raw_format, quality)
            for raws in (words.astype(numpy.uint16)[:0x10000], words, words.astype(numpy.int64),
                         words.astype(">u4"), words.astype(numpy.int32)):
                count = len(raws)
                got = kvrsig.to_engineering_many(type_, raws, low=low, span=span, signed=signed, bits32=bits32,
                                                 quality=quality)
                context = (type_, raw_format, low, span, quality, raws.dtype)
                assert got[0].view(numpy.uint32).tobytes() == \
                    expected[0][:count].view(numpy.uint32).tobytes(), context
                assert got[1].tobytes() == expected[1][:count].tobytes(), context
                assert got[2].tobytes() == expected[2][:count].tobytes(), context


@pytest.mark.parametrize("type_", TYPES)
def test_a_long_run_with_a_quality_word_per_point_agrees_with_the_array_loop_of_one_point(type_):
    """A long run of one type and range with a quality word per point reads
    through the table read with quality 0 and the bits each word keeps of the
    word in; it must give what the one-point loop of kvrsig._native gives, for
    every word of the table's scale and beyond, every quality word's bits (a
    random word per point, and the words 0 and 0xFFFF), in the narrow and the
    wide loop (an int64 quality array), and a contiguous run and a strided one."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    rng = numpy.random.default_rng(type_)
    words = numpy.concatenate([numpy.arange(0x10000, dtype=numpy.uint32),
                               numpy.array([0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF], numpy.uint32)])
    # Four times the largest table: long enough for the masks to be built for every type.
    words = numpy.concatenate([words] + [rng.permutation(words) for _ in range(3)])
    qualities = rng.integers(0, 0x10000, len(words)).astype(numpy.uint16)
    qualities[:3] = (0, 0xFFFF, 0x00C0)
    for signed, bits32 in FORMATS:
        raw_format = (kvrsig.RAW_SIGNED if signed else 0) | (kvrsig.RAW_32BIT if bits32 else 0)
        for low, span in ((0.0, 100.0), (4.0, 16.0)):
            expected = _many.input_many(type_, words, low, span, raw_format, qualities)
            for raws, quality in ((words, qualities), (words.astype(numpy.int64), qualities.astype(numpy.int64)),
                                  (words[::2], qualities[::2])):
                got = kvrsig.to_engineering_many(type_, raws, low=low, span=span, signed=signed, bits32=bits32,
                                                 quality=quality)
                step = 2 if len(raws) < len(words) else 1
                context = (type_, raw_format, low, span, raws.dtype, quality.dtype, step)
                assert got[0].view(numpy.uint32).tobytes() == expected[0][::step].view(numpy.uint32).tobytes(), context
                assert got[1].tobytes() == expected[1][::step].tobytes(), context
                assert got[2].tobytes() == expected[2][::step].tobytes(), context


@pytest.mark.parametrize("code", ["12AL", "Lin", "LZ12", "SQ12", "4BCD"])
def test_words_off_scale_scattered_in_a_long_run_are_redone_where_they_are(code):
    """A long run of words in scale is computed or looked up in vectors, and
    only the stretches holding a word off scale are gone through again: such
    words at the ends, at and beside the stretches' edges, and in a run whose
    length is no multiple of them, must read as the one-point loop reads
    them, and the words beside them must keep theirs."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    rng = numpy.random.default_rng(7)
    in_scale = {"12AL": (0, 4096), "Lin": (0, 0x10000), "LZ12": (819, 4096), "SQ12": (0, 4096),
                "4BCD": (0, 0x10000)}[code]
    raws = rng.integers(*in_scale, 100003).astype(numpy.int64)
    for at in (0, 1, 255, 256, 257, 511, 4096, 50000, 99999, 100002):
        raws[at] = 70000 + at
    raws[60000:60010] = -3
    expected = _many.input_many(kvrsig.parse(code), raws, 4.0, 16.0, 0, 0x1200)
    for dtype in (numpy.int64, numpy.int32):
        got = kvrsig.to_engineering_many(code, raws.astype(dtype), low=4.0, span=16.0, quality=0x1200)
        assert got[0].view(numpy.uint32).tobytes() == expected[0].view(numpy.uint32).tobytes(), dtype
        assert got[1].tobytes() == expected[1].tobytes(), dtype
        assert got[2].tobytes() == expected[2].tobytes(), dtype


# Words beyond every 12-bit table that each raw dtype can hold, with 4096,
# the first word past a 12-bit scale: the widening of narrow dtypes and the sign of signed
# ones must not bring them into a table.
_WORDS_BEYOND = {numpy.uint16: [5000, 65535, 4096, 65535, 4096], numpy.int16: [5000, -1, -32768, 4096, -4096],
                 numpy.uint32: [70000, 5000, 2 ** 32 - 1, 65536, 4096],
                 numpy.int32: [70000, -1, -2 ** 31, 65536, 4096],
                 numpy.int64: [70000, -1, 2 ** 32 - 1, -2 ** 31, 4096]}


@pytest.mark.parametrize("type_dtype", [numpy.uint8, numpy.int64])
@pytest.mark.parametrize("raw_dtype", list(_WORDS_BEYOND))
def test_per_element_types_in_clean_stretches_and_flagged_ones_read_as_the_one_point_loop(type_dtype, raw_dtype):
    """Per-element types read in stretches looked up with no branch (sixteen
    at a time in vectors where the CPU has AVX-512), and a stretch holding a
    word beyond its type's table, a type without a table or an unknown type
    is read again element by element: both kinds of stretch, side by side,
    for each dtype of types and raws, must give the one-point loop's
    results."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    rng = numpy.random.default_rng(8)
    with_tables = numpy.array([kvrsig.parse(code) for code in
                               ("12BN", "12AL", "15AL", "Lin", "4BCD", "LVZ", "LZ12", "SQ12", "REG", "15RN")],
                              type_dtype)
    count = 100003
    types = with_tables[rng.integers(0, len(with_tables), count)]
    raws = rng.integers(0, 4096, count).astype(raw_dtype)
    # In the first stretch (which meets each type first and builds its
    # table), at a later stretch's ends and the edges of its groups of
    # sixteen, far beyond, and in the last elements (fewer than sixteen);
    # "Lin" and "15AL" have tables of 2^16 and 2^15 words.
    for at in ([0, 15, 16, 255, 256], [2560, 2575, 2576, 2815, 70000], list(range(count - 5, count))):
        raws[at] = _WORDS_BEYOND[raw_dtype]
        types[at] = [kvrsig.parse(code) for code in ("Lin", "Lin", "15AL", "Lin", "12AL")]
    # 37 shares its low five bits with "Lin" (5): unknown all the same.
    types[[1000, 2000, 50000, 40015]] = [kvrsig.COUNT, 37, kvrsig.parse("None"), kvrsig.COUNT + 11]
    raws[50000] = 0     # "None" has no table: word 0 must not pass for a word in one
    got = kvrsig.to_engineering_many(types, raws, low=4.0, span=16.0, quality=0x1200)
    for type_ in numpy.unique(types).tolist():
        mask = types == type_
        expected = _many.input_many(type_, raws[mask].astype(numpy.int64), 4.0, 16.0, 0, 0x1200)
        assert got[0][mask].view(numpy.uint32).tobytes() == expected[0].view(numpy.uint32).tobytes(), type_
        assert got[1][mask].tobytes() == expected[1].tobytes(), type_
        assert got[2][mask].tobytes() == expected[2].tobytes(), type_


def test_a_table_built_for_one_key_never_serves_another():
    """The tables (and the words their vector form was checked for) are kept
    between calls, keyed by type, format, range and quality: runs that differ
    in one bit of the span, in the sign of a zero low, in the quality or in
    the format, one after another and back, each give their own results."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    words = numpy.arange(0x10000, dtype=numpy.uint16)
    span_up = float(numpy.nextafter(numpy.float32(100.0), numpy.float32(200.0)))
    keys = [(0.0, 100.0, 0, False), (0.0, span_up, 0, False), (-0.0, 100.0, 0, False),
            (0.0, 100.0, 0xFF13, False), (0.0, 100.0, 0, True), (0.0, 100.0, 0, False)]
    for type_ in ("12AL", "Lin", "LZ15", "SQ12", "15RN", "REG"):
        for low, span, quality, signed in keys + keys[::-1]:
            raw_format = kvrsig.RAW_SIGNED if signed else 0
            expected = _many.input_many(kvrsig.parse(type_), words, low, span, raw_format, quality)
            got = kvrsig.to_engineering_many(type_, words, low=low, span=span, signed=signed, quality=quality)
            context = (type_, low, span, quality, signed)
            assert got[0].view(numpy.uint32).tobytes() == expected[0].view(numpy.uint32).tobytes(), context
            assert got[1].tobytes() == expected[1].tobytes(), context
            assert got[2].tobytes() == expected[2].tobytes(), context


def edge_values(rng, low, span, full_scale):
    """float32 values where a count type's writing rounds or wraps: the
    half-count points and a float either side of them, the ends of the range,
    zeros, subnormals, values beyond every integer range, inf and NaN."""
    counts = numpy.concatenate([numpy.arange(-3, 40), numpy.arange(full_scale - 40, full_scale + 3),
                                rng.integers(-2 * full_scale, 2 * full_scale, 2000)])
    halves = ((counts + 0.5) / full_scale * span + low).astype(numpy.float32)
    near = numpy.concatenate([halves, numpy.nextafter(halves, numpy.float32(numpy.inf)),
                              numpy.nextafter(halves, numpy.float32(-numpy.inf))])
    special = numpy.array([0.0, -0.0, 1e-45, -1e-45, 1e-38, 3e38, -3e38, 1e20, -1e20, 4.3e9, -2.2e9, 9.3e18,
                           -9.3e18, numpy.inf, -numpy.inf, numpy.nan, low, low + span], numpy.float32)
    return numpy.concatenate([near, special, rng.random(5000).astype(numpy.float32) * 3 * span + low - span])


@pytest.mark.parametrize("type_", TYPES)
def test_a_long_run_of_float32_values_writes_what_the_one_point_loop_writes(type_):
    """Contiguous float32 values of one type and range: the count types scale
    them in vectors before the library's truncation; every type must write
    what kvrsig._native's one-point loop writes, at the rounding points and
    beyond every integer range."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    rng = numpy.random.default_rng(type_)
    for signed, bits32 in FORMATS:
        raw_format = (kvrsig.RAW_SIGNED if signed else 0) | (kvrsig.RAW_32BIT if bits32 else 0)
        for low, span, quality in ((0.0, 100.0, 0), (4.0, 16.0, 0xAB56), (-1e6, 3e6, 0x0013), (5.0, -2.5, 0)):
            values = edge_values(rng, low, span, 4095)
            expected = _many.output_many(type_, values, low, span, raw_format, quality)
            got = kvrsig.to_raw_many(type_, values, low=low, span=span, signed=signed, bits32=bits32,
                                     quality=quality)
            context = (type_, raw_format, low, span, quality)
            assert got[0].tobytes() == expected[0].tobytes(), context
            assert got[1].tobytes() == expected[1].tobytes(), context
            assert got[2].tobytes() == expected[2].tobytes(), context


def test_a_long_run_of_signed_16_bit_raws_reads_the_words_below_zero():
    raws = numpy.arange(-0x8000, 0x8000, dtype=numpy.int16)
    for type_ in ("Lin", "None", "12AL", "4BCD"):
        got = kvrsig.to_engineering_many(type_, raws, signed=True)
        expected = kvrsig.to_engineering_many(type_, raws.astype(numpy.int64)[::-1][::-1].copy(), signed=True,
                                              where=True)
        assert got[0].view(numpy.uint32).tobytes() == expected[0].view(numpy.uint32).tobytes()
        for raw in (-1, -0x8000, 0, 0x7FFF):
            one = kvrsig.to_engineering(type_, raw, signed=True)
            assert got[1][raw + 0x8000] == one.quality
            if one.value is not None:
                assert bits(float(got[0][raw + 0x8000])) == bits(one.value), (type_, raw)


def test_out_and_where_keep_what_the_mask_leaves():
    raws = numpy.array([[0, 2048], [4095, 5000]], numpy.uint16)
    out = (numpy.full((2, 2), -1.0, numpy.float32), numpy.full((2, 2), 7, numpy.uint16), numpy.zeros((2, 2), bool))
    where = numpy.array([True, False])
    got = kvrsig.to_engineering_many("12AL", raws, out=out, where=where)
    assert got is out
    assert out[0][:, 1].tolist() == [-1.0, -1.0] and out[1][:, 1].tolist() == [7, 7]
    assert out[0][1, 0] == kvrsig.to_engineering("12AL", 4095).value and out[1][1, 0] == 0xC0
    wide = (numpy.zeros(2, numpy.float64), numpy.zeros(2, numpy.int64), numpy.zeros(2, bool))
    kvrsig.to_raw_many("12AL", [50.0, 100.0], out=wide)
    assert wide[0].tolist() == [2048, 4095]


@pytest.mark.parametrize("direction", ["reading", "writing"])
def test_a_floating_point_exception_is_no_warning_nor_error(direction):
    """An overflow or a division by zero is part of a conversion's result; the
    loop clears the flags, so numpy's errstate sees nothing."""
    with numpy.errstate(all="raise"):
        if direction == "reading":
            values, _, _ = kvrsig.to_engineering_many("12AL", numpy.arange(4096, dtype=numpy.uint16), low=3e38,
                                                      span=3e38)
            assert numpy.isinf(values[-1])
            kvrsig.to_engineering_many("Lin", numpy.array([0, 1], numpy.uint32), span=numpy.array([0.0, 0.0]))
        else:
            kvrsig.to_raw_many("12AL", numpy.array([1e30, numpy.nan, numpy.inf], numpy.float32), span=0.0)


@pytest.mark.skipif(ufuncs is None, reason="needs kvrsig._ufuncs")
@pytest.mark.parametrize("ufunc,second,dtype,text", [
    ("to_engineering", 1, numpy.float64, "raw must be integers, not numpy.float64"),
    ("to_engineering", 1, numpy.bool_, "raw must be integers, not numpy.bool_"),
    ("to_engineering", 1, numpy.complex64, "raw must be integers"),
    ("to_engineering", 1, object, "raw must be integers"),
    ("to_engineering", 0, numpy.float32, "type must be integers"),
    ("to_engineering", 5, numpy.bool_, "quality must be integers"),
    ("to_raw", 1, numpy.bool_, "value must be real numbers, not numpy.bool_"),
    ("to_raw", 1, numpy.complex128, "value must be real numbers"),
    ("to_raw", 2, numpy.bool_, "low must be real numbers"),
])
def test_the_ufuncs_refuse_what_safe_casting_would_take(ufunc, second, dtype, text):
    arguments = [numpy.uint8(2), numpy.array([1], numpy.uint16) if ufunc == "to_engineering" else
                 numpy.array([1.0], numpy.float32), numpy.float32(0), numpy.float32(100), numpy.uint8(0),
                 numpy.uint16(0)]
    arguments[second] = numpy.array([1], dtype)
    with pytest.raises(TypeError, match=text.replace("(", r"\(")):
        getattr(ufuncs, ufunc)(*arguments)


@pytest.mark.skipif(ufuncs is None, reason="needs kvrsig._ufuncs")
@pytest.mark.parametrize("arguments,text", [
    ((2, numpy.array([1, 2 ** 40]), 0.0, 100.0, 0, 0), "raw: 1099511627776 is out of range"),
    ((2, numpy.array([1]), 1e39, 100.0, 0, 0), "low: 1e+39 is out of range"),
    ((2, numpy.array([1]), 0.0, 1e-50, 0, 0), "span: 1e-50 would round to 0"),
    ((2, numpy.array([1]), 0.0, 100.0, 4, 0), "format: 4 is not a format"),
    ((2, numpy.array([1]), 0.0, 100.0, 0, 70000), "quality: 70000 is not a quality word"),
    ((-1, numpy.array([1]), 0.0, 100.0, 0, 0), "type: -1 is not a type index"),
    # In a run of per-element types long enough for tables, past the stretch
    # that builds them, where the low 32 bits alone would be "12AL" and a
    # word in its table.
    ((numpy.where(numpy.arange(5000) == 3000, 2 ** 32 + 2, 2), numpy.zeros(5000, numpy.uint16), 0.0, 100.0, 0, 0),
     "type: 4294967298 is not a type index"),
    ((numpy.full(5000, 2), numpy.where(numpy.arange(5000) == 3000, 2 ** 32 + 5, 0), 0.0, 100.0, 0, 0),
     "raw: 4294967301 is out of range"),
])
def test_the_ufuncs_raise_what_the_loop_refuses(arguments, text):
    with pytest.raises(ValueError, match=text.replace("+", r"\+")):
        ufuncs.to_engineering(*arguments)


@pytest.mark.skipif(ufuncs is None, reason="needs kvrsig._ufuncs")
def test_the_ufuncs_take_narrow_operands_first():
    # numpy takes the first registered loop its operands cast to safely: the
    # narrow ones (u1 type and format, f4 range, u2 quality) come first.
    assert ufuncs.to_engineering.types[0] == "BHffBH->fH?"
    assert ufuncs.to_engineering.types[-1] == "llddll->fH?"
    assert ufuncs.to_raw.types == ["BfffBH->iH?", "BdffBH->iH?", "lfddll->iH?", "ldddll->iH?"]


def test_type_codes_arrays_and_indices_are_the_same(path):
    raws = numpy.array([100, 200, 300], numpy.uint16)
    by_code = kvrsig.to_engineering_many(numpy.array(["12AL", "Lin", "SQ12"]), raws)
    by_list = kvrsig.to_engineering_many(["12AL", "Lin", "SQ12"], raws)
    by_index = kvrsig.to_engineering_many(numpy.array([2, 5, 16], numpy.int64), raws)
    for a, b, c in zip(by_code, by_list, by_index):
        assert a.tobytes() == b.tobytes() == c.tobytes()
    with pytest.raises(kvrsig.UnknownCodeError):
        kvrsig.to_engineering_many(["12AL", "12XY"], raws[:2])
    with pytest.raises(ValueError, match=r"type_\[1\]: a type index is an unsigned 32-bit number, not -1"):
        kvrsig.to_engineering_many(numpy.array([2, -1]), raws[:2])


@pytest.mark.parametrize("signed,bits32", FORMATS)
def test_long_runs_of_per_element_types_and_qualities_agree_with_the_one_point_loop(signed, bits32):
    """A long run of per-element types reads each element through its type's
    table; one of per-point quality words runs the routine once for the run.
    Both must give what kvrsig._native's one-point loop gives, type by type."""
    if ufuncs is None or _backend.native is None:
        pytest.skip("needs kvrsig._ufuncs and kvrsig._native")
    rng = numpy.random.default_rng(21)
    count = 200000
    raw_format = (kvrsig.RAW_SIGNED if signed else 0) | (kvrsig.RAW_32BIT if bits32 else 0)
    types = rng.integers(0, kvrsig.COUNT + 1, count).astype(numpy.uint8)
    raws = numpy.where(rng.random(count) < 0.9, rng.integers(0, 0x10000, count),
                       rng.integers(0, 2 ** 32, count)).astype(numpy.uint32)
    qualities = rng.integers(0, 0x10000, count).astype(numpy.uint16)
    for low, span in ((0.0, 100.0), (4.0, -16.0)):
        mixed = kvrsig.to_engineering_many(types, raws, low=low, span=span, signed=signed, bits32=bits32,
                                           quality=0xAB13)
        for type_ in range(kvrsig.COUNT + 1):
            mask = types == type_
            expected = _many.input_many(type_, raws[mask], low, span, raw_format, 0xAB13)
            per_point = kvrsig.to_engineering_many(type_, raws[mask], low=low, span=span, signed=signed,
                                                   bits32=bits32, quality=qualities[mask])
            expected_per_point = _many.input_many(type_, raws[mask], low, span, raw_format, qualities[mask])
            for got, want in ((tuple(part[mask] for part in mixed), expected), (per_point, expected_per_point)):
                assert got[0].view(numpy.uint32).tobytes() == want[0].view(numpy.uint32).tobytes(), type_
                assert got[1].tobytes() == want[1].tobytes(), type_
                assert got[2].tobytes() == want[2].tobytes(), type_


# --- results that share memory with an input ------------------------------------

# For each output of a direction, its dtype; for each input, the dtype of each
# size that the functions and the ufuncs take as it stands (no copy), so that
# an input can be made a view of an output's own memory.
ALIAS_OUTPUTS = {True: ("f4", "u2", "?"), False: ("i4", "u2", "?")}
ALIAS_INPUTS = {"type_": {4: "u4", 2: "u2", 1: "u1"}, "data": {4: "u4", 2: "u2", 1: "u1"},
                "low": {4: "f4"}, "span": {4: "f4"}, "format": {4: "u4", 2: "u2", 1: "u1"},
                "quality": {2: "u2", 1: "u1"}}
ALIAS_PATHS = ["one type", "a type per element", "where=", "a cached table"]


def alias_cases():
    for reading in (True, False):
        for api in ("functions", "ufunc"):
            for path in ALIAS_PATHS:
                for out_index, out_dtype in enumerate(ALIAS_OUTPUTS[reading]):
                    size = numpy.dtype(out_dtype).itemsize
                    for name, dtypes in ALIAS_INPUTS.items():
                        dtype = dtypes.get(size)
                        if name == "data" and not reading:
                            dtype = {4: "f4"}.get(size)
                        if dtype is None or (name == "format" and api == "functions"):
                            continue    # no such view; the functions make format from bools
                        yield pytest.param(reading, api, path, out_index, name, dtype,
                                           id="%s-%s-%s-out%d-is-%s" % ("in" if reading else "out", api, path,
                                                                        out_index, name))


def alias_inputs(reading, path, n, name):
    """The inputs of a case: arrays where the path needs them (and for the
    aliased input), scalars elsewhere so that the run loops are taken."""
    rng = numpy.random.default_rng(n)
    if reading:
        data = rng.integers(0, 4096, n).astype(numpy.uint32)
        data[::97] = 5000           # off the 12-bit scale: a block redone
        data[5::211] = 0xFFFF
    else:
        data = (rng.random(n) * 120 - 10).astype(numpy.float32)
    codes = numpy.array([2, 5, 13, 16, 9], numpy.uint8)    # 12AL, Lin, SQ12, LZ12 and a BCD type
    per_element = path == "a type per element"
    arguments = {"type_": codes[numpy.arange(n) % 5] if per_element else numpy.uint8(2), "data": data,
                 "low": numpy.float32(4.0), "span": numpy.float32(16.0), "format": numpy.uint8(0),
                 "quality": numpy.uint16(0x1200)}
    if name != "data" and numpy.ndim(arguments[name]) == 0:
        arguments[name] = numpy.full(n, arguments[name])
    return arguments


def alias_call(reading, api, arguments, out, where):
    if api == "ufunc":
        ufunc = ufuncs.to_engineering if reading else ufuncs.to_raw
        return ufunc(arguments["type_"], arguments["data"], arguments["low"], arguments["span"],
                     arguments["format"], arguments["quality"], out=out, where=where, casting="safe")
    function = kvrsig.to_engineering_many if reading else kvrsig.to_raw_many
    return function(arguments["type_"], arguments["data"], low=arguments["low"], span=arguments["span"],
                    quality=arguments["quality"], out=out, where=where)


@pytest.mark.skipif(ufuncs is None, reason="needs kvrsig._ufuncs")
@pytest.mark.parametrize("reading,api,path,out_index,name,dtype", list(alias_cases()))
def test_an_output_that_is_an_input_gives_what_separate_arrays_give(reading, api, path, out_index, name, dtype):
    """numpy hands the loop an out= array that is one of the inputs as it is,
    trusting each element to be read before its results are written; every
    output aliasing every input, on each path of the loops, must give what
    the same call gives with arrays of their own."""
    n = {"one type": 1200, "a type per element": 5000, "where=": 2500, "a cached table": 64}[path]
    if path == "a cached table":
        # A long run of the same key leaves its table for the short run to find.
        long_run = numpy.arange(70000, dtype=numpy.uint32) % 4096
        kvrsig.to_engineering_many(2, long_run, low=4.0, span=16.0, quality=0x1200)
        kvrsig.to_raw_many(2, long_run.astype(numpy.float32) / 4096, low=4.0, span=16.0, quality=0x1200)
    arguments = alias_inputs(reading, path, n, name)
    where = (numpy.arange(n) % 3 != 1) if path == "where=" else True
    shared = numpy.empty(n, ALIAS_OUTPUTS[reading][out_index])
    view = shared.view(dtype)
    view[...] = numpy.asarray(arguments[name]).astype(dtype)     # a narrower view keeps the low bits
    out = [numpy.full(n, 7, dtype) for dtype in ALIAS_OUTPUTS[reading]]
    out[out_index] = shared
    expected_out = tuple(part.copy() for part in out)
    separate = {key: value.copy() for key, value in arguments.items()}
    separate[name] = view.copy()
    alias_call(reading, api, separate, expected_out, where)
    aliased = dict(arguments, **{name: view})
    alias_call(reading, api, aliased, tuple(out), where)
    for i in range(3):
        assert out[i].tobytes() == expected_out[i].tobytes(), \
            "output %d: %d of %d elements differ" % (i, int((out[i] != expected_out[i]).sum()), n)
