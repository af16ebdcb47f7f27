"""The library through ctypes: loading it, the catalogue, and one
conversion per call on checked arguments. The per-call functions of the
package and the array functions' per-call path both run through here, so
every path reads and writes a point by the same calls."""

import ctypes
import threading
from typing import List, NamedTuple, Optional, Union

from . import _args
from ._loader import load as _load_library
from ._native_rules import register_word as _register_word
from ._quality import Quality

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
