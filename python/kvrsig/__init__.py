"""KVRSig from Python: the conditioning catalogue and the two conversions.

    >>> import kvrsig
    >>> value, quality = kvrsig.to_engineering("12AL", 2048, low=0.0, span=100.0)
    >>> value
    50.012210845947266
    >>> quality.is_good
    True
    >>> kvrsig.to_raw("12AL", 75.0, low=0.0, span=100.0).raw
    3071

The library is found through the environment variable KVRSIG_LIBRARY (a
path), then next to this package, then through the system loader; it is
loaded on first use. Engineering values, eguLow and eguSpan travel as 32-bit
floats, so Python floats are rounded to the nearest 32-bit float on the way in
and the results are exact 32-bit floats widened to Python floats.
"""

import ctypes
import struct
import threading
from typing import List, NamedTuple, Optional, Union

from ._loader import ENV_VARIABLE, LibraryNotFoundError, load as _load_library
from ._quality import (CONFIG_ERROR, DEVICE_FAILURE, EGU_EXCEEDED_HIGH, GOOD,
                       SENSOR_FAILURE, Quality)

__version__ = "1.0.0"

__all__ = [
    "TypeInfo", "Reading", "Writing", "Quality", "KVRSigError", "UnknownCodeError",
    "LibraryNotFoundError", "library", "types", "parse", "display", "get_first", "get_next",
    "to_engineering", "to_raw", "COUNT", "RAW_SIGNED", "RAW_32BIT",
    "GOOD", "EGU_EXCEEDED_HIGH", "SENSOR_FAILURE", "DEVICE_FAILURE", "CONFIG_ERROR",
    "ENV_VARIABLE",
]

COUNT = 21                  # rows 0 to 20; a type above 20 is unknown
RAW_SIGNED = 0x80000000     # two's-complement raw word ("None" input, "Lin")
RAW_32BIT = 0x40000000      # 32-bit raw word ("Lin"); clear: 16 bits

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


def parse(code: str) -> int:
    """ParseSigCond: the row index of a code, ASCII case ignored ("" is "None")."""
    if not isinstance(code, str):
        raise TypeError("a code is a str, not %s" % type(code).__name__)
    try:
        text = code.encode("ascii")
    except UnicodeEncodeError:
        raise UnknownCodeError("no conditioning type has the code %r" % code, _SC_UNKNOWN_CODE) from None
    if b"\0" in text:
        raise UnknownCodeError("no conditioning type has the code %r" % code, _SC_UNKNOWN_CODE)
    index = ctypes.c_uint32(0)
    rc = library().ParseSigCond(text, ctypes.byref(index))
    if rc != _SC_OK:
        raise UnknownCodeError("no conditioning type has the code %r" % code, rc)
    return index.value


def display(type_: Union[int, str]) -> TypeInfo:
    """DisplaySigCond: code and description of a row."""
    index = _type_index(type_)
    rc, code, desc = _row(library().DisplaySigCond, index)
    if rc == _SC_NO_MORE:
        raise KVRSigError("no conditioning type has the index %d" % index, rc)
    if rc != _SC_OK:
        raise KVRSigError("DisplaySigCond returned %d" % rc, rc)
    return TypeInfo(index, code, desc)


def _type_index(type_):
    if isinstance(type_, str):
        return parse(type_)
    index = int(type_)
    if not 0 <= index <= 0xFFFFFFFF:
        raise ValueError("a type index is an unsigned 32-bit number: %r" % type_)
    return index


def _format(signed, bits32):
    return (RAW_SIGNED if signed else 0) | (RAW_32BIT if bits32 else 0)


def _quality_in(quality):
    word = int(quality)
    if not 0 <= word <= 0xFFFF:
        raise ValueError("a quality word has 16 bits: %r" % quality)
    return ctypes.c_uint16(word)


def to_engineering(type_: Union[int, str], raw: int, *, low: float = 0.0, span: float = 1.0,
                   signed: bool = False, bits32: bool = False, quality: int = 0) -> Reading:
    """InputSigCond32: a raw device word to its engineering value.

    type_   row index or code ("12AL"); an index above 20 gives the
            configuration-error quality.
    raw     the raw word, -2**31 to 2**32 - 1 (a negative number is passed in
            two's complement, which is how a signed 16-bit word is sign-extended).
    low, span  the engineering value at raw zero and the span to full scale.
    signed, bits32  RAW_SIGNED and RAW_32BIT (read by "Lin", and "None" reads signed).
    quality the point's quality word before the call.

    Returns (value, quality): value is None where the library leaves the
    result alone (bad BCD digit, live zero out of range, "15RN" bit 15,
    unknown type); a NaN where the library computes one.
    """
    index = _type_index(type_)
    raw = int(raw)
    if not -0x80000000 <= raw <= 0xFFFFFFFF:
        raise ValueError("a raw word has 32 bits: %r" % raw)
    word = _quality_in(quality)
    result = ctypes.c_uint32(_UNWRITTEN_FLOAT)
    library().InputSigCond32(index, low, span, raw & 0xFFFFFFFF,
                             ctypes.cast(ctypes.byref(result), ctypes.POINTER(ctypes.c_float)),
                             _format(signed, bits32), ctypes.byref(word))
    if result.value == _UNWRITTEN_FLOAT:
        return Reading(None, Quality(word.value))
    return Reading(struct.unpack("<f", struct.pack("<I", result.value))[0], Quality(word.value))


def to_raw(type_: Union[int, str], value: float, *, low: float = 0.0, span: float = 1.0,
           signed: bool = False, bits32: bool = False, quality: int = 0) -> Writing:
    """OutputSigCond32: an engineering value to the raw word to write.

    Arguments as for to_engineering, with the engineering value in place of
    the raw word. Returns (raw, quality): raw is the 32-bit result as a signed
    integer (raw & 0xFFFFFFFF is the word), or None for an unknown type, where
    the library writes nothing.
    """
    index = _type_index(type_)
    word = _quality_in(quality)
    result = ctypes.c_int32(_UNWRITTEN_INT)
    library().OutputSigCond32(index, low, span, value, ctypes.byref(result),
                              _format(signed, bits32), ctypes.byref(word))
    # Every known type writes all 32 bits; only an unknown one writes nothing.
    if index >= COUNT:
        return Writing(None, Quality(word.value))
    return Writing(result.value, Quality(word.value))
