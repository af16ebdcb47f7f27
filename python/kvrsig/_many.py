"""The array functions: which path an argument takes, and the 1-D path
that needs no numpy.

With numpy, every argument may be an array of any shape: kvrsig._arrays
runs the ufuncs (or the per-call fallback), and kvrsig._frames rebuilds
pandas, xarray and dask results around them. block_input and block_output
are the functions a dask graph holds: module-level, so that a worker finds
them by name.

Without numpy, raws or values are a 1-D sequence or buffer and the rest
scalars. The compiled path hands buffers to kvrsig._native, which runs the
library's own routines in one loop per array. The per-call path (when the
compiled part is unavailable) calls the library once per element, exactly as
the per-call functions do. Either way an element gets what to_engineering /
to_raw gives it.
"""

import array
import collections.abc
import sys

from . import _args, _backend, _calls

_INTEGER_CODES = frozenset("bBhHiIlLqQnN")
_REAL_CODES = _INTEGER_CODES | frozenset("efd")
_QUIET_NAN = 0x7FC00000
# The byte-order prefixes of the other order than this machine's.
_FOREIGN_ORDER = ">!" if sys.byteorder == "little" else "<"

_numpy = _backend.numpy


def _dtype_text(obj, view):
    dtype = getattr(obj, "dtype", None)
    return str(dtype) if dtype is not None else "format %r" % view.format


def _view(name, obj, codes, what):
    """A 1-D memoryview of obj when it exports a buffer of an accepted kind,
    None when it is no buffer (then it is taken as a sequence)."""
    if isinstance(obj, (str, bytes)):
        raise TypeError("%s must be a sequence or buffer of %s, not %s" % (name, what, type(obj).__name__))
    try:
        view = memoryview(obj)
    except TypeError:
        return None
    if view.format == "O":          # a numpy array of Python objects: its elements decide
        return None
    if view.ndim != 1:
        raise ValueError("%s must be one-dimensional, not of shape %s" % (name, view.shape))
    if view.format.lstrip("@=<>!") not in codes:
        raise TypeError("%s must hold %s: elements of %s are refused" % (name, what, _dtype_text(obj, view)))
    return view


def _items(name, obj, what):
    if isinstance(obj, (str, bytes, bytearray)):
        raise TypeError("%s must be a sequence or buffer of %s, not %s" % (name, what, type(obj).__name__))
    # A set has no order to give the results back in, and a mapping would give
    # its keys (register addresses, say) rather than its values.
    if isinstance(obj, (collections.abc.Set, collections.abc.Mapping)):
        raise TypeError("%s must be a sequence or buffer of %s, not %s (which has no element order; "
                        "pass a list)" % (name, what, type(obj).__name__))
    try:
        return list(obj)
    except TypeError:
        raise TypeError("%s must be a sequence or buffer of %s, not %s"
                        % (name, what, type(obj).__name__)) from None


def _elements(obj, view):
    """The elements of a buffer as Python numbers, for the per-call path."""
    try:
        return view.tolist()
    except NotImplementedError:     # a byte order memoryview cannot read
        numpy = _numpy()
        if numpy is None:
            raise TypeError("a buffer of format %r needs numpy to be read" % view.format) from None
        return numpy.asarray(obj).tolist()


def _raws_in(raws):
    """The raws as a buffer of native integers: the caller's own, or checked copies."""
    view = _view("raws", raws, _INTEGER_CODES, "integers")
    if view is not None and view.format[:1] not in _FOREIGN_ORDER:
        return raws, view
    items = _items("raws", raws, "integers") if view is None else _elements(raws, view)
    words = array.array("I", [_args.raw_word("raws[%d]" % i, x) for i, x in enumerate(items)])
    return words, memoryview(words)


def _values_in(values):
    """The values as a buffer of native float32 or float64."""
    view = _view("values", values, _REAL_CODES, "real numbers")
    if view is not None:
        code = view.format.lstrip("@=<>!")
        if code in "fd" and view.format[:1] not in _FOREIGN_ORDER:
            return values, view
        numpy = _numpy()
        if numpy is not None and isinstance(values, numpy.ndarray):
            # Integers and float16 are exact or rounded once as doubles, as
            # float() rounds them for to_raw.
            converted = values.astype(numpy.float64)
            return converted, memoryview(converted)
    items = _items("values", values, "real numbers") if view is None else _elements(values, view)
    floats = array.array("f", [_args.real32("values[%d]" % i, x) for i, x in enumerate(items)])
    return floats, memoryview(floats)


def _quality_in(quality, count):
    """An int for one word for every point, else an object holding one word per point."""
    if not isinstance(quality, (str, bytes, bytearray)):
        try:
            return _args.quality_word("quality", quality), None
        except TypeError:
            pass                    # not one word: a word per point
    view = _view("quality", quality, _INTEGER_CODES, "quality words (0 to 0xFFFF)")
    if view is None or view.format[:1] in _FOREIGN_ORDER:
        items = _items("quality", quality, "quality words: one int from 0 to 0xFFFF for every point, "
                       "or one per point") if view is None else _elements(quality, view)
        words = array.array("H", [_args.quality_word("quality[%d]" % i, x) for i, x in enumerate(items)])
        quality, view = words, memoryview(words)
    if len(view) != count:
        raise ValueError("quality has %d words for %d points: give one word, or one per point"
                         % (len(view), count))
    return quality, view


def _results(count, value_code):
    """Fresh result arrays: (result, quality words, written flags)."""
    numpy = _numpy()
    if numpy is not None:
        dtype = numpy.float32 if value_code == "f" else numpy.int32
        return numpy.empty(count, dtype), numpy.empty(count, numpy.uint16), numpy.empty(count, numpy.bool_)
    return array.array(value_code, bytes(4 * count)), array.array("H", bytes(2 * count)), bytearray(count)


def _words(result):
    """The result array as 32-bit words, to store float bit patterns exactly."""
    return memoryview(result).cast("B").cast("I")


_directions = {}


def _direction(reading):
    direction = _directions.get(reading)
    if direction is None:
        from . import _frames
        if reading:
            direction = _frames.Direction("value", "raws", block_input, numpy_module().float32, 0)
        else:
            direction = _frames.Direction("raw", "values", block_output, numpy_module().int32, 0.0)
        _directions[reading] = direction
    return direction


def numpy_module():
    return _numpy()


def block_input(type_, raws, low, span, raw_format, quality):
    """to_engineering over numpy blocks, the format already as codes: a dask task."""
    from . import _arrays
    return _arrays.input_many(_calls._type_index, _calls._input_call, type_, raws, low, span, raw_format,
                              quality, None, True)


def block_output(type_, values, low, span, raw_format, quality):
    """to_raw over numpy blocks: a dask task."""
    from . import _arrays
    return _arrays.output_many(_calls._type_index, _calls._output_call, type_, values, low, span, raw_format,
                               quality, None, True)


def _convert(reading, type_, data, low, span, signed, bits32, quality, out, where):
    from . import _arrays, _frames
    input_name = "raws" if reading else "values"
    named = {"type_": type_, input_name: data, "low": low, "span": span, "signed": signed, "bits32": bits32,
             "quality": quality}
    many = _arrays.input_many if reading else _arrays.output_many
    call = _calls._input_call if reading else _calls._output_call

    def numpy_call(arguments, out=None, where=True):
        return many(_calls._type_index, call, arguments["type_"], arguments[input_name], arguments["low"],
                    arguments["span"], _arrays.format_array(arguments["signed"], arguments["bits32"]),
                    arguments["quality"], out, where)

    converted = _frames.convert(_direction(reading), _calls._type_index, numpy_call, named, out, where)
    if converted is not None:
        return converted
    return numpy_call(named, out, where)


def _plain_arguments(type_, low, span, signed, bits32, out, where):
    """Without numpy: the scalars of the 1-D path."""
    if out is not None or where is not True:
        raise TypeError("out= and where= need numpy, which could not be imported")
    return (_calls._type_index(type_), _args.real32("low", low), _args.real32("span", span),
            _calls._format(signed, bits32))


def to_engineering_many(type_, raws, low, span, signed, bits32, quality, out, where):
    if _numpy() is not None:
        return _convert(True, type_, raws, low, span, signed, bits32, quality, out, where)
    index, low, span, raw_format = _plain_arguments(type_, low, span, signed, bits32, out, where)
    return input_many(index, raws, low, span, raw_format, quality)


def to_raw_many(type_, values, low, span, signed, bits32, quality, out, where):
    if _numpy() is not None:
        return _convert(False, type_, values, low, span, signed, bits32, quality, out, where)
    index, low, span, raw_format = _plain_arguments(type_, low, span, signed, bits32, out, where)
    return output_many(index, values, low, span, raw_format, quality)


def input_many(index, raws, low, span, raw_format, quality):
    source, view = _raws_in(raws)
    count = len(view)
    words_in, words_view = _quality_in(quality, count)
    values, qualities, written = _results(count, "f")
    native = _backend.native
    if native is not None:
        native.input_many(index, raw_format, low, span, source, words_in, values, qualities, written)
        return values, qualities, written
    out, marks = _words(values), memoryview(written).cast("B")
    per_point = None if words_view is None else _elements(words_in, words_view)
    for i, raw in enumerate(_elements(source, view)):
        word = _args.raw_word("raws[%d]" % i, raw)
        q = words_in if per_point is None else _args.quality_word("quality[%d]" % i, per_point[i])
        bits, qualities[i] = _calls._input_call(index, low, span, word, raw_format, q)
        out[i] = _QUIET_NAN if bits is None else bits
        marks[i] = bits is not None
    return values, qualities, written


def output_many(index, values, low, span, raw_format, quality):
    source, view = _values_in(values)
    count = len(view)
    words_in, words_view = _quality_in(quality, count)
    raws, qualities, written = _results(count, "i")
    native = _backend.native
    if native is not None:
        native.output_many(index, raw_format, low, span, source, words_in, raws, qualities, written)
        return raws, qualities, written
    marks = memoryview(written).cast("B")
    per_point = None if words_view is None else _elements(words_in, words_view)
    for i, value in enumerate(_elements(source, view)):
        value = _args.real32("values[%d]" % i, value)
        q = words_in if per_point is None else _args.quality_word("quality[%d]" % i, per_point[i])
        raw, qualities[i] = _calls._output_call(index, low, span, value, raw_format, q)
        raws[i] = 0 if raw is None else raw
        marks[i] = raw is not None
    return raws, qualities, written
