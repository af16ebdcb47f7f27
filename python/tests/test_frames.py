"""The array functions over pandas, xarray and dask: the same bits as over
numpy, the containers' own index, coordinates and laziness kept."""

import pytest

import kvrsig

numpy = pytest.importorskip("numpy")

RAWS = numpy.array([0, 2048, 4095, 5000, 0xFFFFFFFF, 819], numpy.uint32)
TYPES = numpy.array([2, 5, 16, 13, 20, 14], numpy.uint8)
LOW = numpy.array([0.0, 4.0, -50.0, 4.0, 0.0, 1e3], numpy.float32)
VALUES = numpy.array([0.0, 12.5, 1e30, numpy.nan, -3.0, 100.0], numpy.float32)


def same(got, expected):
    for a, b in zip(got, expected):
        a = numpy.asarray(a)
        assert a.dtype == b.dtype and a.shape == b.shape
        assert a.tobytes() == b.tobytes()


# --- pandas -------------------------------------------------------------------

try:
    import pandas
except ImportError:
    pandas = None

needs_pandas = pytest.mark.skipif(pandas is None, reason="needs pandas (Debian: python3-pandas)")


@needs_pandas
def test_a_series_keeps_its_index_and_gives_the_numpy_bits():
    index = pandas.Index([40001, 40003, 40005, 40007, 40009, 40011], name="register")
    frame = pandas.DataFrame({"type": TYPES, "raw": RAWS, "low": LOW}, index=index)
    got = kvrsig.to_engineering_many(frame["type"], frame["raw"], low=frame["low"], span=16.0)
    expected = kvrsig.to_engineering_many(TYPES, RAWS, low=LOW, span=16.0)
    for series, array, name in zip(got, expected, ("value", "quality", "written")):
        assert isinstance(series, pandas.Series) and series.index.equals(index) and series.name == name
        assert series.to_numpy().tobytes() == array.tobytes()
    back = kvrsig.to_raw_many(frame["type"], pandas.Series(VALUES, index=index), low=frame["low"])
    same([part.to_numpy() for part in back], kvrsig.to_raw_many(TYPES, VALUES, low=LOW))


@needs_pandas
def test_a_frame_gives_frames_on_its_index_and_columns():
    frame = pandas.DataFrame({"a": RAWS[:3], "b": RAWS[3:]}, index=["x", "y", "z"])
    values, qualities, written = kvrsig.to_engineering_many("12AL", frame)
    assert isinstance(values, pandas.DataFrame) and list(values.columns) == ["a", "b"]
    assert values.index.equals(frame.index)
    same([part.to_numpy() for part in (values, qualities, written)],
         kvrsig.to_engineering_many("12AL", frame.to_numpy()))


@needs_pandas
def test_nullable_columns_give_na_where_an_input_was_na():
    # 2**40 hidden under the mask: not a raw word, but never read.
    raws = pandas.arrays.IntegerArray(numpy.array([2048, 2 ** 40, 5000, 0]), numpy.array([False, True, False, False]))
    quality = pandas.array([0x1200, 0x3400, pandas.NA, 0x5600], dtype="UInt16")
    values, qualities, written = kvrsig.to_engineering_many("12AL", pandas.Series(raws), quality=pandas.Series(quality))
    assert (str(values.dtype), str(qualities.dtype), str(written.dtype)) == ("Float32", "UInt16", "boolean")
    assert values.isna().tolist() == [False, True, True, False]
    plain = kvrsig.to_engineering_many("12AL", numpy.array([2048, 0, 5000, 0]), quality=numpy.array([0x1200, 0, 0, 0x5600]))
    for series, array in zip((values, qualities, written), plain):
        assert series[0] == array[0] and series[3] == array[3]
    # A NaN the library computes is a value, not NA.
    nan, _, _ = kvrsig.to_engineering_many("12AL", pandas.Series(pandas.array([7, None], dtype="UInt32")),
                                           low=float("nan"))
    assert nan.isna().tolist() == [False, True] and numpy.isnan(nan.to_numpy(dtype=float, na_value=0.0)[0])
    raws_back, _, written_back = kvrsig.to_raw_many("12AL", pandas.Series(pandas.array([50.0, None], dtype="Float32")))
    assert str(raws_back.dtype) == "Int32" and raws_back[0] == 2048 and raws_back.isna().tolist() == [False, True]
    assert written_back.isna().tolist() == [False, True]


@needs_pandas
@pytest.mark.parametrize("arguments,error,text", [
    (dict(raws=pandas.Series([1, 2], index=[0, 1]) if pandas else None,
          low=pandas.Series([0.0, 1.0], index=[1, 2]) if pandas else None), ValueError, "same index"),
    (dict(raws=pandas.Series([1, 2 ** 40]) if pandas else None), ValueError, r"raws\[1\]: 1099511627776"),
    (dict(raws=pandas.Series([1.5, 2.0]) if pandas else None), TypeError, "elements of float64 are refused"),
    # A column of integers read with a gap is float64 with NaN: the way to NA named.
    (dict(raws=pandas.Series([2048, None]) if pandas else None), TypeError,
     r'raws must hold integers: elements of float64 .*astype\("UInt16"\)'),
    (dict(raws=pandas.Series([2048, 2048]) if pandas else None, quality=pandas.Series([0xC0, None]) if pandas else None),
     TypeError, r'quality must hold integers: .*dtype="UInt16"'),
    # A type column with a gap, as objects or as pandas strings: named, with the element.
    (dict(type_=pandas.Series(["12AL", None]) if pandas else None, raws=pandas.Series([1, 2]) if pandas else None),
     TypeError, r"type_\[1\] is missing \(None\)"),
    (dict(type_=pandas.Series(["12AL", pandas.NA], dtype="string") if pandas else None,
          raws=pandas.Series([1, 2]) if pandas else None), TypeError, r"type_\[1\] is missing \(<NA>\)"),
    (dict(type_=pandas.Series(["12AL", 5, b"Lin"]) if pandas else None,
          raws=pandas.Series([1, 2, 3]) if pandas else None), TypeError,
     r"type_\[2\] must be an int index or a code str, not bytes"),
    (dict(raws=pandas.Series([1, 2]) if pandas else None,
          out=(numpy.empty(2, numpy.float32), numpy.empty(2, numpy.uint16), numpy.empty(2, bool))),
     TypeError, "out= and where= are for numpy arrays, not pandas"),
])
def test_pandas_refusals_name_the_argument(arguments, error, text):
    arguments = dict(arguments)
    with pytest.raises(error, match=text):
        kvrsig.to_engineering_many(arguments.pop("type_", "12AL"), **arguments)


# --- xarray and dask -----------------------------------------------------------------

try:
    import xarray
except ImportError:
    xarray = None
try:
    import dask
    import dask.array
except ImportError:
    dask = None

needs_xarray = pytest.mark.skipif(xarray is None, reason="needs xarray (Debian: python3-xarray)")
needs_dask = pytest.mark.skipif(dask is None, reason="needs dask (Debian: python3-dask)")


def channels():
    raws = (numpy.arange(24, dtype=numpy.uint32).reshape(4, 6) * 211) % 5000
    low = numpy.array([0.0, 4.0, -50.0, 1e3], numpy.float32)
    return raws, low


@needs_xarray
def test_a_data_array_keeps_its_coordinates():
    raws, low = channels()
    data = xarray.DataArray(raws, dims=("channel", "time"),
                            coords={"channel": ["TT101", "PT102", "FT103", "LT104"], "time": numpy.arange(6)})
    got = kvrsig.to_engineering_many("SQ12", data, low=xarray.DataArray(low, dims="channel"), span=16.0)
    for part in got:
        assert isinstance(part, xarray.DataArray) and part.dims == ("channel", "time")
        assert part.coords["channel"].values.tolist() == ["TT101", "PT102", "FT103", "LT104"]
    same([part.values for part in got], kvrsig.to_engineering_many("SQ12", raws, low=low[:, None], span=16.0))


@needs_xarray
@needs_dask
def test_a_dask_backed_data_array_stays_lazy_and_gives_the_numpy_bits():
    raws, low = channels()
    data = xarray.DataArray(raws, dims=("channel", "time")).chunk({"time": 2})
    got = kvrsig.to_engineering_many(numpy.array([2, 5, 16, 13], numpy.uint8)[:, None], data, low=low[:, None])
    assert all(isinstance(part.data, dask.array.Array) for part in got)
    same([part.values for part in got],
         kvrsig.to_engineering_many(numpy.array([2, 5, 16, 13], numpy.uint8)[:, None], raws, low=low[:, None]))


@needs_dask
def test_a_dask_array_stays_lazy_until_computed():
    computed = []

    def block(i):
        computed.append(i)
        return numpy.arange(i * 1000, i * 1000 + 1000, dtype=numpy.uint32) % 5000

    parts = [dask.array.from_delayed(dask.delayed(block)(i), (1000,), numpy.uint32) for i in range(4)]
    raws = dask.array.concatenate(parts)
    types = dask.array.from_array(numpy.resize(TYPES, 4000), chunks=700)  # other chunks: rechunked
    values, qualities, written = kvrsig.to_engineering_many(types, raws, low=4.0, span=16.0)
    assert computed == []
    assert (values.dtype, qualities.dtype, written.dtype) == (numpy.float32, numpy.uint16, numpy.bool_)
    got = dask.compute(values, qualities, written, scheduler="sync")
    assert sorted(computed) == [0, 1, 2, 3]
    plain = numpy.concatenate([numpy.arange(i * 1000, i * 1000 + 1000, dtype=numpy.uint32) % 5000 for i in range(4)])
    same(got, kvrsig.to_engineering_many(numpy.resize(TYPES, 4000), plain, low=4.0, span=16.0))
    back = kvrsig.to_raw_many("12AL", dask.array.from_array(VALUES, chunks=2))
    same(dask.compute(*back, scheduler="sync"), kvrsig.to_raw_many("12AL", VALUES))


@needs_dask
@pytest.mark.parametrize("arguments,error,text", [
    (dict(out=(numpy.empty(4, numpy.float32), numpy.empty(4, numpy.uint16), numpy.empty(4, bool))), TypeError,
     "out= and where= are for numpy arrays, not dask"),
    (dict(where=numpy.ones(4, bool)), TypeError, "not dask"),
    (dict(quality=dask.array.ones(4, chunks=2) * 1.5 if dask else None), TypeError,
     "quality must hold quality words"),
])
def test_dask_refusals_are_made_at_once(arguments, error, text):
    raws = dask.array.from_array(numpy.arange(4, dtype=numpy.uint32), chunks=2)
    with pytest.raises(error, match=text):
        kvrsig.to_engineering_many("12AL", raws, **arguments)


@needs_dask
def test_a_bad_element_in_a_dask_array_raises_at_compute():
    raws = dask.array.from_array(numpy.array([0, 1, 2 ** 40, 3]), chunks=2)
    values, _, _ = kvrsig.to_engineering_many("12AL", raws)
    with pytest.raises(ValueError, match=r"raws\[0\]: 1099511627776 is out of range"):   # in its block
        values.compute(scheduler="sync")


@needs_dask
def test_the_graph_holds_a_module_level_function_of_the_package():
    import pickle
    raws = dask.array.from_array(numpy.arange(4, dtype=numpy.uint32), chunks=2)
    values, _, _ = kvrsig.to_engineering_many("12AL", raws)
    text = pickle.dumps(dict(values.__dask_graph__()))
    assert b"kvrsig._many" in text and b"block_input" in text


def test_the_package_imports_and_converts_without_numpy_pandas_xarray_dask():
    import os
    import subprocess
    import sys
    script = ("import sys\n"
              "for name in ('numpy', 'pandas', 'xarray', 'dask', 'distributed'):\n"
              "    sys.modules[name] = None\n"
              "import kvrsig\n"
              "values, qualities, written = kvrsig.to_engineering_many('12AL', [0, 2048, 5000])\n"
              "print(type(values).__name__, qualities.tolist(), list(written))\n")
    package = os.path.dirname(os.path.dirname(kvrsig.__file__))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=package), timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "array [192, 192, 86] [1, 1, 1]"
