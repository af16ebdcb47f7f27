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
"Lin" with the signed 16-bit format (signed=True, bits32=False) a raw of
0x8000 to 0xFFFF is sign-extended before the conversion, as a host does, so
65535 reads as -1. "None" and every other type take the word as given.

The library is found through the environment variable KVRSIG_LIBRARY (a
path), then next to this package, then through the system loader; it is
loaded on first use. Engineering values, eguLow and eguSpan travel as 32-bit
floats, so Python floats are rounded to the nearest 32-bit float on the way in
and the results are exact 32-bit floats widened to Python floats.
"""

import ctypes
import struct
import threading
from typing import Any, List, NamedTuple, Optional, Tuple, Union

from . import _args
from ._loader import ENV_VARIABLE, FUNCTIONS, LibraryNotFoundError, load as _load_library
from . import _backend
from ._native_rules import NativeUnavailableError, register_word as _register_word
from ._cluster import WorkersLackPackageError, check_workers
from ._quality import (CONFIG_ERROR, DEVICE_FAILURE, EGU_EXCEEDED_HIGH, GOOD,
                       SENSOR_FAILURE, Quality)

__version__ = "1.0.0"

__all__ = [
    "TypeInfo", "Reading", "Writing", "Quality", "KVRSigError", "UnknownCodeError",
    "LibraryNotFoundError", "NativeUnavailableError", "library", "types", "parse", "display",
    "get_first", "get_next", "to_engineering", "to_raw", "to_engineering_many", "to_raw_many",
    "check_workers", "WorkersLackPackageError",
    "ARRAY_PATH", "ARRAY_PATHS", "NATIVE_IMPORT_ERROR", "COUNT", "RAW_SIGNED", "RAW_32BIT",
    "GOOD", "EGU_EXCEEDED_HIGH", "SENSOR_FAILURE", "DEVICE_FAILURE", "CONFIG_ERROR",
    "ENV_VARIABLE", "DEFAULT_LOW", "DEFAULT_SPAN",
]

COUNT = 21                  # rows 0 to 20; a type above 20 is unknown
RAW_SIGNED = 0x80000000     # two's-complement raw word ("None" input, "Lin")
RAW_32BIT = 0x40000000      # 32-bit raw word ("Lin"); clear: 16 bits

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

_SC_OK = 0
_SC_BUFFER_TOO_SMALL = 8
_SC_NO_MORE = 31
_SC_UNKNOWN_CODE = 123
_CODE_CAPACITY = 5
_DESC_CAPACITY = 34

# Put in the result float before an input call: a signalling NaN, which no
# arithmetic produces, so finding it afterwards means nothing was written.
_UNWRITTEN_FLOAT = 0x7FA0DEAD
_UNWRITTEN_INT = -0x5A5A5A5B


class KVRSigError(Exception):
    """A catalogue call failed; .code holds the library's result code."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class UnknownCodeError(KVRSigError, KeyError):
    """No conditioning type has the given code."""

    def __str__(self):
        return self.args[0]


class TypeInfo(NamedTuple):
    """One row of the catalogue."""
    index: int
    code: str
    description: str


class Reading(NamedTuple):
    """Result of to_engineering: the value (None if the library wrote none)."""
    value: Optional[float]
    quality: Quality


class Writing(NamedTuple):
    """Result of to_raw: the raw word as a signed 32-bit integer (None for an unknown type)."""
    raw: Optional[int]
    quality: Quality


_library = None
_library_lock = threading.Lock()
# The enumeration position is one value for the whole process: Python callers
# take turns. (Other users of the library in the same process must do their own.)
_cursor_lock = threading.Lock()


def library():
    """The loaded ctypes library, loading it on first use."""
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = _bind(_load_library())
    return _library


def _bind(lib):
    c_char_p, c_uint32, c_int32, c_float = ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int32, ctypes.c_float
    p_uint32 = ctypes.POINTER(c_uint32)
    row = [ctypes.c_char_p, p_uint32, ctypes.c_char_p, p_uint32]
    for name in ("GetFirstSigCond", "GetNextSigCond"):
        getattr(lib, name).argtypes = row
        getattr(lib, name).restype = c_int32
    lib.DisplaySigCond.argtypes = [c_uint32] + row
    lib.DisplaySigCond.restype = c_int32
    lib.ParseSigCond.argtypes = [c_char_p, p_uint32]
    lib.ParseSigCond.restype = c_int32
    lib.InputSigCond32.argtypes = [c_uint32, c_float, c_float, c_uint32, ctypes.POINTER(c_float),
                                   c_uint32, ctypes.POINTER(ctypes.c_uint16)]
    lib.InputSigCond32.restype = None
    lib.OutputSigCond32.argtypes = [c_uint32, c_float, c_float, c_float, ctypes.POINTER(c_int32),
                                    c_uint32, ctypes.POINTER(ctypes.c_uint16)]
    lib.OutputSigCond32.restype = None
    return lib


def _row(call, *leading):
    code = ctypes.create_string_buffer(_CODE_CAPACITY)
    desc = ctypes.create_string_buffer(_DESC_CAPACITY)
    code_len = ctypes.c_uint32(_CODE_CAPACITY)
    desc_len = ctypes.c_uint32(_DESC_CAPACITY)
    rc = call(*leading, code, ctypes.byref(code_len), desc, ctypes.byref(desc_len))
    if rc != _SC_OK:
        return rc, None, None
    return rc, code.raw[:code_len.value].decode("ascii"), desc.raw[:desc_len.value].decode("ascii")


def get_first() -> TypeInfo:
    """GetFirstSigCond: move the enumeration to row 0 and return it."""
    with _cursor_lock:
        rc, code, desc = _row(library().GetFirstSigCond)
    if rc != _SC_OK:
        raise KVRSigError("GetFirstSigCond returned %d" % rc, rc)
    return TypeInfo(0, code, desc)


def get_next() -> Optional[TypeInfo]:
    """GetNextSigCond: advance the enumeration; None past the last row.

    The library does not say which row it returned, so the index is found by
    parsing the code (codes are unique).
    """
    with _cursor_lock:
        rc, code, desc = _row(library().GetNextSigCond)
    if rc == _SC_NO_MORE:
        return None
    if rc != _SC_OK:
        raise KVRSigError("GetNextSigCond returned %d" % rc, rc)
    return TypeInfo(parse(code), code, desc)


def types() -> List[TypeInfo]:
    """All rows of the catalogue, in order, by one enumeration."""
    lib = library()
    rows = []
    with _cursor_lock:
        rc, code, desc = _row(lib.GetFirstSigCond)
        while rc == _SC_OK:
            rows.append(TypeInfo(len(rows), code, desc))
            rc, code, desc = _row(lib.GetNextSigCond)
    if rc != _SC_NO_MORE:
        raise KVRSigError("enumeration stopped with result %d" % rc, rc)
    return rows


# Codes found so far, as given (the library ignores ASCII case; the cache
# keeps the caller's spelling). The catalogue is fixed, so an entry never
# goes stale; only codes that exist are kept, so the cache stays small.
_code_cache = {}


def parse(code: str) -> int:
    """ParseSigCond: the row index of a code, ASCII case ignored ("" is "None")."""
    index = _code_cache.get(code) if isinstance(code, str) else None
    if index is not None:
        return index
    if not isinstance(code, str):
        raise TypeError("a code is a str, not %s" % type(code).__name__)
    try:
        text = code.encode("ascii")
    except UnicodeEncodeError:
        raise UnknownCodeError("no conditioning type has the code %r" % code, _SC_UNKNOWN_CODE) from None
    if b"\0" in text:
        raise UnknownCodeError("no conditioning type has the code %r" % code, _SC_UNKNOWN_CODE)
    found = ctypes.c_uint32(0)
    rc = library().ParseSigCond(text, ctypes.byref(found))
    if rc != _SC_OK:
        raise UnknownCodeError("no conditioning type has the code %r" % code, rc)
    if len(_code_cache) < 4096:
        _code_cache[code] = found.value
    return found.value


def display(type_: Union[int, str]) -> TypeInfo:
    """DisplaySigCond: code and description of a row, given by its index or
    its code (display(15) and display("SQR") give the same row)."""
    index = _type_index(type_)
    rc, code, desc = _row(library().DisplaySigCond, index)
    if rc == _SC_NO_MORE:
        raise KVRSigError("no conditioning type has the index %d" % index, rc)
    if rc != _SC_OK:
        raise KVRSigError("DisplaySigCond returned %d" % rc, rc)
    return TypeInfo(index, code, desc)


def _type_index(type_, name="type_"):
    """A row index: an int (an index above 20 is passed on as unknown) or a code."""
    if isinstance(type_, str):
        return parse(type_)
    if isinstance(type_, (bytes, bytearray)):
        raise TypeError("%s must be an int index or a code str, not %s (decode it first)"
                        % (name, type(type_).__name__))
    try:
        index = _args.integer(name, type_)
    except TypeError:
        raise TypeError("%s must be an int index or a code str, not %s"
                        % (name, type(type_).__name__)) from None
    if not 0 <= index <= 0xFFFFFFFF:
        raise ValueError("%s: a type index is an unsigned 32-bit number, not %d" % (name, index))
    return index


def _format(signed, bits32):
    return ((RAW_SIGNED if _args.flag("signed", signed) else 0)
            | (RAW_32BIT if _args.flag("bits32", bits32) else 0))


def _input_call(index, low, span, word, raw_format, quality):
    """One InputSigCond32 on checked arguments: (float bits or None, quality word)."""
    result = ctypes.c_uint32(_UNWRITTEN_FLOAT)
    word_out = ctypes.c_uint16(quality)
    library().InputSigCond32(index, low, span, _register_word(index, raw_format, word),
                             ctypes.cast(ctypes.byref(result), ctypes.POINTER(ctypes.c_float)),
                             raw_format, ctypes.byref(word_out))
    if result.value == _UNWRITTEN_FLOAT:
        return None, word_out.value
    return result.value, word_out.value


def _output_call(index, low, span, value, raw_format, quality):
    """One OutputSigCond32 on checked arguments: (raw or None, quality word)."""
    result = ctypes.c_int32(_UNWRITTEN_INT)
    word_out = ctypes.c_uint16(quality)
    library().OutputSigCond32(index, low, span, value, ctypes.byref(result),
                              raw_format, ctypes.byref(word_out))
    # Every known type writes all 32 bits; only an unknown one writes nothing.
    return (result.value if index < COUNT else None), word_out.value


def to_engineering(type_: Union[int, str], raw: int, *, low: float = DEFAULT_LOW,
                   span: float = DEFAULT_SPAN, signed: bool = False, bits32: bool = False,
                   quality: int = 0) -> Reading:
    """InputSigCond32: a raw device word to its engineering value.

    type_   row index or code ("12AL"); an index above 20 gives the
            configuration-error quality.
    raw     the raw word, an int from -2**31 to 2**32 - 1 (a negative number is
            passed in two's complement). For "Lin" with signed=True and
            bits32=False, 0x8000 to 0xFFFF is a 16-bit register and is
            sign-extended first (65535 reads as -1).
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
    The register rule for signed 16-bit "Lin" applies to each element.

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
