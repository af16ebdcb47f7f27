"""KVRSig from Python: the conditioning catalogue and the two conversions,
one point at a time or over whole arrays.

    >>> import kvrsig
    >>> value, quality = kvrsig.to_engineering("12AL", 2048, low=0.0, span=100.0)
    >>> value
    50.012210845947266
    >>> quality.is_good
    True
    >>> kvrsig.to_raw("12AL", 75.0, low=0.0, span=100.0).raw
    3071
    >>> values, qualities, written = kvrsig.to_engineering_many("12AL", [0, 2048, 5000])

Per point: to_engineering, to_raw (the library's InputSigCond32 and
OutputSigCond32 through ctypes). Over arrays of any shape, every argument
broadcast (numpy, pandas, xarray and dask alike): to_engineering_many,
to_raw_many, which run the library's own routines compiled into the numpy
ufuncs of kvrsig._ufuncs (and, without numpy, the 1-D loop of
kvrsig._native), with the same results bit for bit; ARRAY_PATHS says, for
each kind of input, whether they do ("compiled") or fall back to one library
call per element ("per-call", when that compiled module is unavailable), and
ARRAY_PATH whether every kind does. On a dask.distributed
cluster every worker needs the package: check_workers asks them. The catalogue: types,
parse, display, get_first, get_next. The quality word: Quality (its parts,
and ua_status, the OPC UA StatusCode).

Arguments are checked, never coerced: a raw word or a quality word is an int
(a numpy integer is one; bool, float, str and bytes are not), a type is an
index or a code string, low, span and engineering values are real numbers
within the 32-bit float range (inf, -inf and nan are taken; 1e39 and 1e-50
are refused). Wrong kinds raise TypeError, values that do not fit ValueError,
each naming the argument and, in arrays, the element. low and span default
to 0 and 100, as in the kvrsig tool.

A 16-bit register read as 0 to 65535 is what a Modbus client delivers: for
"Lin" and "None" with the signed 16-bit format (signed=True, bits32=False) a
raw of 0x8000 to 0xFFFF is sign-extended before the conversion, as a host
does, so 65535 reads as -1. Every other type takes the word as given.

The library is found through the environment variable KVRSIG_LIBRARY (a
path), then next to this package, then through the system loader; it is
loaded on first use. Engineering values, eguLow and eguSpan travel as 32-bit
floats, so Python floats are rounded to the nearest 32-bit float on the way in
and the results are exact 32-bit floats widened to Python floats.
"""

import struct
from typing import Any, Optional, Tuple, Union

from . import _args, _backend
from ._loader import ENV_VARIABLE, FUNCTIONS, LibraryNotFoundError
from ._native_rules import NativeUnavailableError
from ._cluster import WorkersLackPackageError, check_workers
from ._quality import (CONFIG_ERROR, DEVICE_FAILURE, EGU_EXCEEDED_HIGH, GOOD,
                       SENSOR_FAILURE, Quality)

__version__ = "1.1.0"

__all__ = [
    "TypeInfo", "Reading", "Writing", "Quality", "KVRSigError", "UnknownCodeError",
    "LibraryNotFoundError", "NativeUnavailableError", "library", "types", "parse", "display",
    "get_first", "get_next", "to_engineering", "to_raw", "to_engineering_many", "to_raw_many",
    "check_workers", "WorkersLackPackageError",
    "ARRAY_PATH", "ARRAY_PATHS", "NATIVE_IMPORT_ERROR", "COUNT", "RAW_SIGNED", "RAW_32BIT",
    "GOOD", "EGU_EXCEEDED_HIGH", "SENSOR_FAILURE", "DEVICE_FAILURE", "CONFIG_ERROR",
    "ENV_VARIABLE", "DEFAULT_LOW", "DEFAULT_SPAN",
]


# The kvrsig tool's defaults, so that the same call gives the same answer.
DEFAULT_LOW = 0.0
DEFAULT_SPAN = 100.0


def __getattr__(name):
    # Read from what loaded, on first use (the ufuncs import numpy):
    #
    # ARRAY_PATHS: {"numpy": ..., "sequences": ...}, "compiled" where that kind
    #   of input runs the library's routines compiled into kvrsig._ufuncs (numpy
    #   arrays, pandas, xarray, dask, and every input where numpy can be
    #   imported) or kvrsig._native (1-D sequences and buffers without numpy),
    #   "per-call" where the module did not load and every element is a library
    #   call (same results, thousands of times slower); "numpy" is None where
    #   numpy cannot be imported.
    # ARRAY_PATH: "compiled" when every kind of input takes compiled loops,
    #   else "per-call".
    # NATIVE_IMPORT_ERROR: why a compiled module did not load (None when all
    #   that this process would run did).
    if name == "ARRAY_PATHS":
        return _backend.array_paths()
    if name == "ARRAY_PATH":
        paths = [path for path in _backend.array_paths().values() if path is not None]
        return "compiled" if all(path == "compiled" for path in paths) else "per-call"
    if name == "NATIVE_IMPORT_ERROR":
        return _backend.import_errors()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))

from ._calls import (COUNT, RAW_32BIT, RAW_SIGNED, KVRSigError, Reading, TypeInfo, UnknownCodeError, Writing,
                     _format, _input_call, _output_call, _type_index, display, get_first, get_next, library,
                     parse, types)

# The public names of kvrsig._calls are the package's own (tracebacks, pickles and help() name them so).
for _public in (KVRSigError, UnknownCodeError, TypeInfo, Reading, Writing, library, types, parse, display,
                get_first, get_next):
    _public.__module__ = __name__
del _public


def to_engineering(type_: Union[int, str], raw: int, *, low: float = DEFAULT_LOW,
                   span: float = DEFAULT_SPAN, signed: bool = False, bits32: bool = False,
                   quality: int = 0) -> Reading:
    """InputSigCond32: a raw device word to its engineering value.

    type_   row index or code ("12AL"); an index above 20 gives the
            configuration-error quality.
    raw     the raw word, an int from -2**31 to 2**32 - 1 (a negative number is
            passed in two's complement). For "Lin" and "None" with
            signed=True and bits32=False, 0x8000 to 0xFFFF is a 16-bit
            register and is sign-extended first (65535 reads as -1).
    low, span  the engineering value at raw zero and the span to full scale
            (defaults 0 and 100, as in the kvrsig tool).
    signed, bits32  RAW_SIGNED and RAW_32BIT (read by "Lin", and "None" reads signed).
    quality the point's quality word before the call, 0 to 0xFFFF.

    Returns (value, quality): value is None where the library leaves the
    result alone: a BCD digit above 9, a live-zero word below its live zero
    or above full scale, the top "LZ15" word 32767 (engineering units
    exceeded, high limited: its count scales past full scale), "15RN" with
    bit 15 set, an unknown type. A NaN where the library computes one.
    """
    index = _type_index(type_)
    word = _args.raw_word("raw", raw)
    low = _args.real32("low", low)
    span = _args.real32("span", span)
    raw_format = _format(signed, bits32)
    bits, word_out = _input_call(index, low, span, word, raw_format,
                                 _args.quality_word("quality", quality))
    value = None if bits is None else struct.unpack("<f", struct.pack("<I", bits))[0]
    return Reading(value, Quality(word_out))


def to_raw(type_: Union[int, str], value: float, *, low: float = DEFAULT_LOW,
           span: float = DEFAULT_SPAN, signed: bool = False, bits32: bool = False,
           quality: int = 0) -> Writing:
    """OutputSigCond32: an engineering value to the raw word to write.

    Arguments as for to_engineering, with the engineering value (a real
    number, rounded to the nearest 32-bit float) in place of the raw word.
    Returns (raw, quality): raw is the 32-bit result as a signed integer
    (raw & 0xFFFFFFFF is the word), or None for an unknown type, where the
    library writes nothing.
    """
    index = _type_index(type_)
    value = _args.real32("value", value)
    low = _args.real32("low", low)
    span = _args.real32("span", span)
    raw_format = _format(signed, bits32)
    raw, word_out = _output_call(index, low, span, value, raw_format,
                                 _args.quality_word("quality", quality))
    return Writing(raw, Quality(word_out))


def to_engineering_many(type_: Any, raws: Any, *, low: Any = DEFAULT_LOW, span: Any = DEFAULT_SPAN,
                        signed: Any = False, bits32: Any = False, quality: Any = 0,
                        out: Optional[Tuple[Any, Any, Any]] = None, where: Any = True) -> Tuple[Any, Any, Any]:
    """to_engineering over whole arrays of raw words: (values, quality, written).

    raws     integers of any shape: a numpy array of an integer dtype, a list,
             an array.array, a memoryview, a pandas Series or DataFrame, an
             xarray DataArray, a dask array. A float, bool or complex dtype
             is refused with TypeError; every element must be -2**31 to
             2**32 - 1.
    type_    a code ("12AL") or a row index, or an array of either (a
             point table's type column).
    low, span, quality, signed, bits32
             scalars, or arrays broadcast against raws and each other (a
             range per point, a quality word per point).
    out, where
             numpy's: out a tuple of three arrays (values, quality, written)
             that take the results without loss (casting="safe": a float16
             or uint8 array is refused); where a bool array choosing the
             elements converted, only with out (the others keep what out
             holds).
    The register rule for signed 16-bit "Lin" and "None" applies to each element.

    Returns float32 values, uint16 quality words and bool written of the
    broadcast shape (a 1-D input gives 1-D results): numpy arrays for numpy
    and plain Python input; Series on the input's index for pandas (NA where
    a nullable input was NA); DataArrays with the input's coordinates for
    xarray; lazy dask arrays for dask. Without numpy, raws is 1-D and the rest
    scalars, and the results are array.array('f'), array.array('H') and a
    bytearray of 0/1. written is False exactly where the library left the
    result alone; the value there is NaN. Each element equals what
    to_engineering gives for it, bit for bit.
    """
    from ._many import to_engineering_many as convert
    return convert(type_, raws, low, span, signed, bits32, quality, out, where)


def to_raw_many(type_: Any, values: Any, *, low: Any = DEFAULT_LOW, span: Any = DEFAULT_SPAN,
                signed: Any = False, bits32: Any = False, quality: Any = 0,
                out: Optional[Tuple[Any, Any, Any]] = None, where: Any = True) -> Tuple[Any, Any, Any]:
    """to_raw over whole arrays of engineering values: (raws, quality, written).

    values   real numbers of any shape (float32, float64, float16 or integer
             dtypes, lists of floats, and the containers to_engineering_many
             takes); each is rounded to the nearest 32-bit float and checked
             as to_raw checks its value.
    The other arguments, and the kinds of result, are those of
    to_engineering_many, with int32 raws (0 where written is False, which is
    only for an unknown type). Each element equals what to_raw gives for it.
    """
    from ._many import to_raw_many as convert
    return convert(type_, values, low, span, signed, bits32, quality, out, where)
