"""The array functions over numpy: any shape, every argument broadcast.

Each argument is checked and brought to a dtype the ufuncs of kvrsig._ufuncs
take (nothing is coerced: a float raw, a bool, a complex or an object that is
no number is refused, naming the argument and the element), then the ufunc
runs the library's routines over the broadcast shape. An element the loop
refuses (a raw beyond the 32-bit word, a range beyond the float range) is
found again here to name its index. Without the ufuncs (no compiled part) the
same checks lead to a call of the library per element.
"""

import collections.abc
import numbers
import struct

import numpy

from . import _args, _backend

_RAW_DTYPES = frozenset(numpy.dtype(code) for code in ("u2", "i2", "u4", "i4", "i8"))
_REAL_DTYPES = frozenset((numpy.dtype("f4"), numpy.dtype("f8")))
_FLOAT_OVERFLOW = float.fromhex("0x1.ffffffp127")   # FLT_MAX plus half its last place
_QUIET_NAN = 0x7FC00000


def _where(name, index):
    if len(index) == 0:
        return name
    return "%s[%s]" % (name, ", ".join(str(int(i)) for i in index))


def _first(mask):
    """The index of the first True of a mask, as a tuple."""
    return numpy.unravel_index(int(numpy.argmax(mask.ravel())), mask.shape) if mask.ndim else ()


def _first_outside(array, low, high):
    """The index of the first element outside low..high, or None: a pass for
    the least and one for the greatest, and the element-wise test only to
    name the first bad element."""
    if array.size == 0 or (array.min() >= low and array.max() <= high):
        return None
    return _first((array < low) | (array > high))


def _objects(name, array, check):
    """An object array checked element by element (the per-call checks, with
    the element's index), as the checked values."""
    flat = array.ravel()
    checked = []
    for i, item in enumerate(flat.tolist()):
        checked.append(check(_where(name, numpy.unravel_index(i, array.shape) if array.ndim else ()), item))
    return checked


def _kind_error(name, array, what):
    raise TypeError("%s must hold %s: elements of %s are refused" % (name, what, array.dtype))


def _as_array(name, obj, what, kinds, text=False):
    """obj as a numpy array. A Python sequence whose elements numpy would make
    something other than `kinds` (a str, a float or a bool among integers) is
    taken as objects, so that the element's own check names it and its index."""
    if isinstance(obj, (str, bytes, bytearray)) and not (text and isinstance(obj, str)):
        raise TypeError("%s must be a sequence or buffer of %s (or one number), not %s"
                        % (name, what, type(obj).__name__))
    # A set has no order to give the results back in, and a mapping would give
    # its keys (register addresses, say) rather than its values.
    if isinstance(obj, (collections.abc.Set, collections.abc.Mapping)):
        raise TypeError("%s must be a sequence or buffer of %s, not %s (which has no element order; "
                        "pass a list)" % (name, what, type(obj).__name__))
    native = isinstance(obj, (numpy.ndarray, numpy.generic)) or hasattr(obj, "__array__")
    if not native:
        try:
            memoryview(obj)
            native = True
        except TypeError:
            pass
    try:
        array = numpy.asarray(obj)
    except ValueError:              # a ragged sequence: its elements decide
        array = None
    if array is not None and (native or array.dtype.kind in kinds or (text and array.dtype.kind == "U")):
        if array.dtype.kind == "S" or (array.dtype.kind == "U" and not text):
            raise TypeError("%s must hold %s: elements of %s are refused" % (name, what, array.dtype))
        return array
    if not isinstance(obj, collections.abc.Iterable):
        raise TypeError("%s must be a sequence or buffer of %s (or one number), not %s"
                        % (name, what, type(obj).__name__))
    objects = numpy.empty(len(obj), object) if isinstance(obj, collections.abc.Sized) else None
    if objects is None:
        obj = list(obj)
        objects = numpy.empty(len(obj), object)
    objects[:] = list(obj)
    return objects


def raws_array(raws, name="raws"):
    """Raw words as an array of a dtype the reading loops take."""
    array = _as_array(name, raws, "integers", "iu")
    if array.dtype.kind == "O":
        return numpy.array(_objects(name, array, _args.raw_word), numpy.uint32).reshape(array.shape)
    if array.dtype.kind not in "iu":
        _kind_error(name, array, "integers")
    if array.dtype.newbyteorder("=") in _RAW_DTYPES or array.dtype.itemsize == 1:
        return array                # the loops read it, swapped or widened by numpy as they go
    # uint64: beyond int64 for numpy's safe casting, so checked here.
    index = _first_outside(array, 0, _args.RAW_MAX)
    if index is not None:
        raise ValueError("%s: %d is out of range for a 32-bit raw word (-2147483648 to 4294967295)"
                         % (_where(name, index), int(array[index])))
    return array.astype(numpy.int64)


def reals_array(values, name):
    """Real numbers as float32 or float64 (the loops check the float range)."""
    if isinstance(values, float) or (isinstance(values, int) and not isinstance(values, bool)):
        return numpy.float32(_args.real32(name, values))
    array = _as_array(name, values, "real numbers", "iuf")
    if array.dtype.kind == "O":
        return numpy.array(_objects(name, array, _args.real32), numpy.float32).reshape(array.shape)
    if array.dtype.kind not in "iuf":
        _kind_error(name, array, "real numbers")
    if array.dtype.newbyteorder("=") in _REAL_DTYPES:
        return array
    # Integers and float16 are exact or rounded once as doubles, as float()
    # rounds them for to_raw.
    return array.astype(numpy.float64)


def quality_array(quality, name="quality"):
    if isinstance(quality, int) and not isinstance(quality, bool):
        return numpy.uint16(_args.quality_word(name, quality))
    array = _as_array(name, quality, "quality words (0 to 0xFFFF)", "iu")
    if array.dtype.kind == "O":
        return numpy.array(_objects(name, array, _args.quality_word), numpy.uint16).reshape(array.shape)
    if array.dtype.kind not in "iu":
        _kind_error(name, array, "quality words (0 to 0xFFFF)")
    if array.dtype.kind == "u" and array.dtype.itemsize <= 2:
        return array
    index = _first_outside(array, 0, 0xFFFF)
    if index is not None:
        raise ValueError("%s: %d is not a quality word (0 to 0xFFFF)" % (_where(name, index), int(array[index])))
    return array.astype(numpy.uint16)


def _object_types(array, index_of, name):
    """Row indices of an array of codes and indices as objects (a pandas
    column of str, mixed codes and indices), each element checked: a missing
    one (None, NaN, pandas.NA) or one of another kind is named with its
    index, before any comparison with the others could fail on it."""
    found = {}
    flat = array.ravel().tolist()
    indices = numpy.empty(len(flat), numpy.int64)
    for i, item in enumerate(flat):
        if not (isinstance(item, str) or (isinstance(item, numbers.Integral) and not isinstance(item, bool))):
            here = _where(name, numpy.unravel_index(i, array.shape))
            if item is None or type(item).__name__ == "NAType" or (isinstance(item, float) and item != item):
                raise TypeError("%s is missing (%r): every point needs its type, a code or an index"
                                % (here, item))
            raise TypeError("%s must be an int index or a code str, not %s" % (here, type(item).__name__))
        index = found.get(item)
        if index is None:
            index = found[item] = index_of(item, _where(name, numpy.unravel_index(i, array.shape)))
        indices[i] = index
    return indices.reshape(array.shape)


def type_array(type_, index_of, name="type_"):
    """Row indices: a code, an index, or an array of either."""
    if isinstance(type_, (str, int)) and not isinstance(type_, bool):
        index = index_of(type_, name)
        return numpy.uint8(index) if index < 256 else numpy.int64(index)
    array = _as_array(name, type_, "type indices or codes", "iuU", text=True)
    if array.dtype.kind == "U":
        codes, inverse = numpy.unique(array.ravel(), return_inverse=True)
        indices = numpy.array([index_of(str(code), name) for code in codes.tolist()], numpy.int64)
        return indices[inverse].reshape(array.shape)
    if array.dtype.kind == "O":
        return _object_types(array, index_of, name)
    if array.dtype.kind not in "iu":
        _kind_error(name, array, "type indices or codes")
    if array.dtype.kind == "u" and array.dtype.itemsize <= 4:
        return array                # no element can be beyond a 32-bit index
    index = _first_outside(array, 0, 0xFFFFFFFF)
    if index is not None:
        raise ValueError("%s: a type index is an unsigned 32-bit number, not %d" % (_where(name, index),
                                                                                     int(array[index])))
    if array.dtype.itemsize == 8:
        return array.astype(numpy.int64)
    return array


def format_array(signed, bits32):
    """RAW_SIGNED and RAW_32BIT as the loops' format: 1 signed, 2 32-bit."""
    parts = []
    for name, flag in (("signed", signed), ("bits32", bits32)):
        if isinstance(flag, (bool, numpy.bool_)):
            parts.append(numpy.uint8(bool(flag)))
            continue
        array = _as_array(name, flag, "True or False", "b")
        if array.dtype != numpy.bool_:
            raise TypeError("%s must be True or False (or an array of bool), not %s"
                            % (name, type(flag).__name__ if array.ndim == 0 else "elements of %s" % array.dtype))
        parts.append(array.astype(numpy.uint8))
    if parts[0].ndim == 0 and parts[1].ndim == 0:
        return numpy.uint8(int(parts[0]) | int(parts[1]) << 1)
    return parts[0] | (parts[1] << 1)


def shape_of(named):
    """The broadcast shape of the named arguments, or one error naming them."""
    try:
        # numpy.broadcast takes at most 32 operands (the functions pass 6),
        # and is several times faster than broadcast_shapes over their shapes.
        if len(named) <= 32:
            return numpy.broadcast(*(value for _, value in named)).shape
        return numpy.broadcast_shapes(*(numpy.shape(value) for _, value in named))
    except ValueError as error:
        shapes = ", ".join("%s of shape %s" % (name, numpy.shape(value)) for name, value in named
                           if numpy.shape(value) != ())
        if "too large" in str(error):
            # They do broadcast, to more elements than an array can index.
            raise ValueError("the arguments broadcast to a shape too large for an array (numpy: %s): %s"
                             % (str(error).rstrip("."), shapes)) from None
        raise ValueError("the arguments do not broadcast together: %s" % shapes) from None


# ---- the loop's own checks, found again with the element's index ----------

def _relocate(error, named):
    """The loop's error with the failing element's index in its argument."""
    text = str(error)
    loop_name, _, rest = text.partition(": ")
    public = {"raw": "raws", "value": "values", "low": "low", "span": "span", "quality": "quality"}
    name = public.get(loop_name)
    if name is None or name not in named:
        return error
    array = numpy.asarray(named[name])
    if array.ndim == 0:
        return ValueError("%s: %s" % (name, rest))
    if name in ("raws", "quality"):
        low, high = (_args.RAW_MIN, _args.RAW_MAX) if name == "raws" else (0, 0xFFFF)
        bad = (array < low) | (array > high)
    else:
        with numpy.errstate(all="ignore"):
            wide = array.astype(numpy.float64)
            finite = numpy.isfinite(wide)
            bad = finite & ((numpy.abs(wide) >= _FLOAT_OVERFLOW) | ((wide != 0) & (wide.astype(numpy.float32) == 0)))
    if not bad.any():
        return error
    # The message from the element found here (the loop may have met another
    # bad one first, in numpy's order of iteration), by the per-call checks.
    index = _first(bad)
    check = {"raws": _args.raw_word, "quality": _args.quality_word}.get(name, _args.real32)
    try:
        check(_where(name, index), array[index].item())
    except ValueError as located:
        return located
    return error


def _call(ufunc, arguments, names, out, where):
    try:
        if out is None:
            return ufunc(*arguments, casting="safe")
        return ufunc(*arguments, out=out, where=where, casting="safe")
    except ValueError as error:
        raise _relocate(error, dict(zip(names, arguments))) from None


def check_out(out, where, shape, dtypes):
    """out= as numpy takes it for three outputs; where= only with it."""
    if out is None:
        if where is not True:
            raise ValueError("where= needs out=: numpy leaves the elements where= masks uninitialised "
                             "in fresh results, so give the three arrays they are to be kept in")
        return None
    if not isinstance(out, tuple) or len(out) != 3 or not all(isinstance(part, numpy.ndarray) for part in out):
        raise TypeError("out must be a tuple of three numpy arrays (values or raws, quality, written)")
    for i, (part, dtype) in enumerate(zip(out, dtypes)):
        if not numpy.can_cast(dtype, part.dtype, "safe"):
            raise TypeError("out[%d] is %s, which cannot hold %s results without loss (casting=\"safe\")"
                            % (i, part.dtype, numpy.dtype(dtype)))
        if part.shape != tuple(shape):
            raise ValueError("out[%d] has shape %s, the arguments broadcast to %s" % (i, part.shape, tuple(shape)))
        if not part.flags.writeable:
            raise ValueError("out[%d] is read-only" % i)
    return out


# ---- the two directions ------------------------------------------------------

def format_codes(raw_format):
    """A format already made by format_array (or a block of one, in a dask task)."""
    if isinstance(raw_format, numpy.uint8):
        return raw_format
    array = numpy.asarray(raw_format)
    if array.dtype != numpy.uint8:
        raise TypeError("format must be made by format_array (uint8 codes), not %s" % array.dtype)
    return array


def _reading(index_of, type_, raws, low, span, raw_format, quality):
    arguments = (type_array(type_, index_of), raws_array(raws), reals_array(low, "low"),
                 reals_array(span, "span"), format_codes(raw_format), quality_array(quality))
    return arguments, ("type_", "raws", "low", "span", "format", "quality")


def _writing(index_of, type_, values, low, span, raw_format, quality):
    arguments = (type_array(type_, index_of), reals_array(values, "values"), reals_array(low, "low"),
                 reals_array(span, "span"), format_codes(raw_format), quality_array(quality))
    return arguments, ("type_", "values", "low", "span", "format", "quality")


def _results(shape, out, result_dtype):
    if out is not None:
        return out
    return numpy.empty(shape, result_dtype), numpy.empty(shape, numpy.uint16), numpy.empty(shape, numpy.bool_)


def _per_call(call, arguments, shape, out, where, result_dtype, input_name):
    """The fallback: the library called once per element of the broadcast shape."""
    results = _results(shape, out, result_dtype)
    columns = [part.ravel().tolist() for part in numpy.broadcast_arrays(*arguments, numpy.asarray(where))]
    # Float results as their bits, so that a NaN's payload is the library's.
    reading = result_dtype == numpy.float32
    as_bits = reading and results[0].dtype == numpy.float32
    value_target = results[0].view(numpy.uint32) if as_bits else results[0]
    for i in range(len(columns[0])):
        if not columns[6][i]:
            continue
        index = numpy.unravel_index(i, shape) if shape else ()
        fmt = (0x80000000 if columns[4][i] & 1 else 0) | (0x40000000 if columns[4][i] & 2 else 0)
        result, word, written = call(columns[0][i], columns[1][i], columns[2][i], columns[3][i], fmt,
                                     columns[5][i], _where(input_name, index))
        value_target[index] = struct.unpack("<f", struct.pack("<I", result))[0] if reading and not as_bits \
            else result
        results[1][index] = word
        results[2][index] = written
    return results


def _shape_check(arguments, names):
    return shape_of(list(zip(names, arguments)))


def _finish(results, out):
    if out is not None:
        return out
    return tuple(numpy.asarray(part) for part in results)


def input_many(index_of, input_call, type_, raws, low, span, raw_format, quality, out, where):
    arguments, names = _reading(index_of, type_, raws, low, span, raw_format, quality)
    shape = _shape_check(arguments, names)
    out = check_out(out, where, shape, (numpy.float32, numpy.uint16, numpy.bool_))
    ufuncs = _backend.ufuncs
    if ufuncs is not None:
        return _finish(_call(ufuncs.to_engineering, arguments, names, out, where), out)

    def call(index, raw, low_, span_, fmt, q, here):
        word = _args.raw_word(here, raw)
        low_ = _args.real32("low", low_)
        span_ = _args.real32("span", span_)
        bits, word_out = input_call(int(index), low_, span_, word, fmt, int(q))
        return (_QUIET_NAN if bits is None else bits), word_out, bits is not None

    return _finish(_per_call(call, arguments, shape, out, where, numpy.float32, "raws"), out)


def output_many(index_of, output_call, type_, values, low, span, raw_format, quality, out, where):
    arguments, names = _writing(index_of, type_, values, low, span, raw_format, quality)
    shape = _shape_check(arguments, names)
    out = check_out(out, where, shape, (numpy.int32, numpy.uint16, numpy.bool_))
    ufuncs = _backend.ufuncs
    if ufuncs is not None:
        return _finish(_call(ufuncs.to_raw, arguments, names, out, where), out)

    def call(index, value, low_, span_, fmt, q, here):
        value = _args.real32(here, value)
        low_ = _args.real32("low", low_)
        span_ = _args.real32("span", span_)
        raw, word_out = output_call(int(index), low_, span_, value, fmt, int(q))
        return (0 if raw is None else raw), word_out, raw is not None

    return _finish(_per_call(call, arguments, shape, out, where, numpy.int32, "values"), out)
