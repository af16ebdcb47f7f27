"""The array functions over pandas, xarray and dask: numpy underneath.

Which one an argument belongs to is read from the modules the caller has
already imported (a Series exists only once pandas is), so none of them is
imported here and each stays optional:

- pandas Series and DataFrames: their numpy data, the results rebuilt on the
  input's index; a nullable column (UInt16, Float32, boolean) gives nullable
  results, NA wherever an input was NA. The masked slots are filled with a
  valid word before the loop, so whatever a mask hides is never converted
  nor refused.
- xarray DataArrays: xarray.apply_ufunc over the block function, so
  coordinates and dimensions are kept; dask-backed ones stay lazy
  (dask="parallelized").
- dask arrays: dask.array.apply_gufunc over the block function, lazy. The
  graph holds a module-level function of this package (kvrsig._many), which
  a worker imports by name: every worker needs the package installed.
  Where a dask.distributed client is the default, its workers are checked
  for the package first (check_workers), since a worker without it would
  hang the computation rather than fail it.
"""

import sys

import numpy

from . import _arrays
from ._cluster import check_default_client as _check_default_client


class Direction:
    """What differs between reading and writing."""

    def __init__(self, name, input_name, block, result_dtype, fill):
        self.name = name
        self.input_name = input_name
        self.block = block                  # module-level: what a dask task calls
        self.dtypes = (numpy.dtype(result_dtype), numpy.dtype(numpy.uint16), numpy.dtype(numpy.bool_))
        self.fill = fill                    # a valid input under a mask


def _modules():
    return sys.modules.get("pandas"), sys.modules.get("xarray"), sys.modules.get("dask.array")


def kind_of(arguments):
    """'xarray', 'dask', 'pandas' or None (numpy and plain Python)."""
    pandas, xarray, dask_array = _modules()
    kinds = set()
    for value in arguments:
        if xarray is not None and isinstance(value, xarray.DataArray):
            kinds.add("xarray")
        elif dask_array is not None and isinstance(value, dask_array.Array):
            kinds.add("dask")
        elif pandas is not None and isinstance(value, (pandas.Series, pandas.DataFrame)):
            kinds.add("pandas")
        elif xarray is not None and isinstance(value, xarray.Dataset):
            raise TypeError("a Dataset holds several variables: pass one DataArray (dataset[name])")
    if "pandas" in kinds and len(kinds) > 1:
        raise TypeError("pandas objects cannot be mixed with %s ones here: pass the pandas data as numpy "
                        "(.to_numpy())" % " or ".join(sorted(kinds - {"pandas"})))
    for kind in ("xarray", "dask", "pandas"):
        if kind in kinds:
            return kind
    return None


def _refuse_out(kind, out, where):
    if out is not None or where is not True:
        raise TypeError("out= and where= are for numpy arrays, not %s: the results of a %s call are "
                        "new objects (select or combine them afterwards)" % (kind, kind))


# ---- pandas ------------------------------------------------------------------

def _pandas_part(pandas, name, value, fill, state):
    """The numpy data of one argument, its NA mask noted in state."""
    if not isinstance(value, (pandas.Series, pandas.DataFrame)):
        return value
    if state["index"] is None:
        state["index"], state["template"] = value.index, value
    elif not value.index.equals(state["index"]):
        raise ValueError("%s is not on the same index as %s: align them first (Series.align)"
                         % (name, state["first"]))
    state.setdefault("first", name)
    dtypes = [value.dtype] if isinstance(value, pandas.Series) else list(value.dtypes)
    if name in _INTEGER_ARGUMENTS and any(getattr(dtype, "kind", None) == "f" for dtype in dtypes):
        # What pandas makes of a column of integers with a gap: float64, NaN
        # in the gap. A float is not taken for a word, nor NaN for a missing
        # one; a nullable integer column says both.
        raise TypeError("%s must hold integers: elements of %s are refused (a column of integers with missing "
                        "values is float64 with NaN in pandas; make it a nullable integer column, "
                        ".astype(\"UInt16\") or read with dtype=\"UInt16\" (\"UInt32\" for 32-bit words), "
                        "whose NA give NA results)" % (name, next(d for d in dtypes if d.kind == "f")))
    masked = [getattr(dtype, "numpy_dtype", None) for dtype in dtypes]
    if any(dtype is not None for dtype in masked):
        mask = value.isna().to_numpy()
        state["masks"].append(mask)
        numpy_dtype = numpy.result_type(*[m if m is not None else d for m, d in zip(masked, dtypes)])
        return value.to_numpy(dtype=numpy_dtype, na_value=numpy_dtype.type(fill))
    if any(str(dtype) == "category" for dtype in dtypes):
        return numpy.asarray(value.astype(object))
    return value.to_numpy()


_INTEGER_ARGUMENTS = frozenset(("type_", "raws", "quality"))
_FILLS = {"type_": 0, "low": 0.0, "span": 100.0, "quality": 0, "signed": False, "bits32": False}


def _pandas(direction, numpy_call, named, out, where):
    pandas = sys.modules["pandas"]
    _refuse_out("pandas", out, where)
    state = {"index": None, "template": None, "masks": []}
    data = {name: _pandas_part(pandas, name, value, _FILLS.get(name, direction.fill), state)
            for name, value in named.items()}
    results = numpy_call(data)
    template = state["template"]
    shape = numpy.shape(results[0])
    if shape[:1] != (len(state["index"]),) or len(shape) != template.ndim:
        raise ValueError("the arguments broadcast to shape %s, which is not the shape of %s on its index %s"
                         % (shape, state["first"], numpy.shape(template)))
    mask = None
    for part in state["masks"]:
        part = numpy.broadcast_to(part, shape)
        mask = part if mask is None else mask | part
    names = (direction.name, "quality", "written")

    masked_arrays = {"f": pandas.arrays.FloatingArray, "i": pandas.arrays.IntegerArray,
                     "u": pandas.arrays.IntegerArray, "b": pandas.arrays.BooleanArray}

    def nullable(values, column_mask):
        # Built from the data and the mask as they are: a NaN the library
        # computed stays a NaN, only an NA input gives NA.
        return masked_arrays[values.dtype.kind](values, column_mask.copy())

    def rebuild(values, label):
        if isinstance(template, pandas.Series):
            column = values if mask is None else nullable(values, mask)
            return pandas.Series(column, index=state["index"], name=label)
        if mask is None:
            return pandas.DataFrame(values, index=state["index"], columns=template.columns)
        return pandas.DataFrame({column: nullable(numpy.ascontiguousarray(values[:, i]), mask[:, i])
                                 for i, column in enumerate(template.columns)}, index=state["index"])

    return tuple(rebuild(values, label) for values, label in zip(results, names))


# ---- xarray and dask -------------------------------------------------------------

def _is_lazy(value):
    dask_array = sys.modules.get("dask.array")
    if dask_array is None:
        return False
    return isinstance(getattr(value, "data", value), dask_array.Array)


def _check_lazy(name, value, kinds, what):
    """A lazy argument's dtype, checked now: its values are checked in the tasks."""
    dtype = numpy.dtype(value.dtype)
    if dtype.kind not in kinds:
        raise TypeError("%s must hold %s: elements of %s are refused" % (name, what, dtype))


def _prepare_lazy(direction, index_of, named):
    """The arguments as the block function takes them: scalars checked and made
    numpy scalars, numpy arrays made the loops' dtypes, lazy ones checked by
    dtype; the format flags combined into the loops' format codes."""
    prepared = {}
    kinds = {"type_": ("iu", "type indices (codes are turned into indices only for numpy and pandas data)"),
             direction.input_name: ("iu" if direction.input_name == "raws" else "iuf",
                                    "integers" if direction.input_name == "raws" else "real numbers"),
             "low": ("iuf", "real numbers"), "span": ("iuf", "real numbers"),
             "quality": ("iu", "quality words (0 to 0xFFFF)")}
    numpy_forms = {"type_": lambda v: _arrays.type_array(v, index_of), "raws": _arrays.raws_array,
                   "values": lambda v: _arrays.reals_array(v, "values"),
                   "low": lambda v: _arrays.reals_array(v, "low"), "span": lambda v: _arrays.reals_array(v, "span"),
                   "quality": _arrays.quality_array}
    for name, value in named.items():
        if name in ("signed", "bits32"):
            continue
        if _is_lazy(value) or hasattr(value, "dims"):
            if not _is_lazy(value) and name == "type_" and numpy.dtype(value.dtype).kind in "UO":
                value = value.copy(data=_arrays.type_array(value.values, index_of))
            _check_lazy(name, value, *kinds[name])
            prepared[name] = value
        else:
            prepared[name] = numpy_forms[name](value)
    flags = []
    for name in ("signed", "bits32"):
        value = named[name]
        if _is_lazy(value) or hasattr(value, "dims"):
            if numpy.dtype(value.dtype) != numpy.bool_:
                raise TypeError("%s must be True or False (or an array of bool), not elements of %s"
                                % (name, value.dtype))
            flags.append(value.astype(numpy.uint8))
        else:
            flags.append(_arrays.format_array(value, False))
    if _scalar(flags[0]) and _scalar(flags[1]):
        prepared["format"] = numpy.uint8(int(flags[0]) | int(flags[1]) << 1)
    else:
        prepared["format"] = (flags[0] | (flags[1] * numpy.uint8(2))).astype(numpy.uint8)
    return [prepared[name] for name in ("type_", direction.input_name, "low", "span", "format", "quality")]


def _scalar(value):
    return isinstance(value, numpy.generic)


def _xarray(direction, index_of, named, out, where):
    xarray = sys.modules["xarray"]
    _refuse_out("xarray", out, where)
    arguments = _prepare_lazy(direction, index_of, named)
    lazy = any(_is_lazy(value) for value in arguments)
    if lazy:
        _check_default_client()
    return xarray.apply_ufunc(
        direction.block, *arguments, output_core_dims=[[], [], []],
        dask="parallelized" if lazy else "forbidden", output_dtypes=list(direction.dtypes),
        dask_gufunc_kwargs={"allow_rechunk": True})


def _dask(direction, index_of, named, out, where):
    dask_array = sys.modules["dask.array"]
    _refuse_out("dask", out, where)
    arguments = _prepare_lazy(direction, index_of, named)
    _check_default_client()
    return dask_array.apply_gufunc(direction.block, "(),(),(),(),(),()->(),(),()", *arguments,
                                   output_dtypes=direction.dtypes, allow_rechunk=True)


def convert(direction, index_of, numpy_call, named, out, where):
    """Dispatch by the kind of the arguments; None when they are numpy and plain Python."""
    kind = kind_of(named.values())
    if kind == "pandas":
        return _pandas(direction, numpy_call, named, out, where)
    if kind == "xarray":
        return _xarray(direction, index_of, named, out, where)
    if kind == "dask":
        return _dask(direction, index_of, named, out, where)
    return None
