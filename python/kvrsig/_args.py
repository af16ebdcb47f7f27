"""Argument checks shared by the per-call and the array functions.

Nothing is coerced: a value of the wrong kind raises TypeError and one of the
right kind that does not fit raises ValueError, each naming the argument (and
the element, for arrays), so that no call quietly converts something other
than what the caller meant.
"""

import math
import numbers
import operator
import struct
import sys

RAW_MIN = -0x80000000
RAW_MAX = 0xFFFFFFFF
FLOAT32_MAX = 3.4028234663852886e38
_RANGE_TEXT = "largest 3.4028235e+38, smallest non-zero 1e-45"


def _is_bool(value):
    if isinstance(value, bool):
        return True
    numpy = sys.modules.get("numpy")
    return numpy is not None and isinstance(value, numpy.bool_)


def _kind(value):
    return type(value).__name__


def integer(name, value):
    """An int (a numpy integer is one), never a bool, float, str or bytes."""
    if _is_bool(value) or isinstance(value, (str, bytes, bytearray)):
        raise TypeError("%s must be an int, not %s" % (name, _kind(value)))
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, _kind(value))) from None


def raw_word(name, value):
    """A raw word, -2**31 to 2**32 - 1, as the unsigned 32-bit word."""
    number = integer(name, value)
    if not RAW_MIN <= number <= RAW_MAX:
        raise ValueError("%s: %d is out of range for a 32-bit raw word (-2147483648 to 4294967295)"
                         % (name, number))
    return number & 0xFFFFFFFF


def quality_word(name, value):
    number = integer(name, value)
    if not 0 <= number <= 0xFFFF:
        raise ValueError("%s: %d is not a quality word (0 to 0xFFFF)" % (name, number))
    return number


def flag(name, value):
    """True or False; 0, 1 or "yes" are not taken for one."""
    if not _is_bool(value):
        raise TypeError("%s must be True or False, not %s" % (name, _kind(value)))
    return bool(value)


def real32(name, value):
    """A real number as the nearest 32-bit float.

    inf, -inf and nan are taken as they are; a finite value beyond the float
    range, or a non-zero one that would round to 0, is refused rather than
    replaced by an infinity or a zero.
    """
    if type(value) is float:        # the common case, without the abstract-class test
        number = value
    elif _is_bool(value) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, not %s" % (name, _kind(value)))
    else:
        try:
            number = float(value)
        except OverflowError:
            raise ValueError("%s: %s is out of range for a 32-bit float (%s)"
                             % (name, _short(value), _RANGE_TEXT)) from None
    if math.isnan(number) or math.isinf(number):
        return number
    try:
        rounded = struct.unpack("<f", struct.pack("<f", number))[0]
    except OverflowError:
        raise ValueError("%s: %r is out of range for a 32-bit float (%s)"
                         % (name, number, _RANGE_TEXT)) from None
    if rounded == 0.0 and number != 0.0:
        raise ValueError("%s: %r would round to 0 as a 32-bit float (%s)" % (name, number, _RANGE_TEXT))
    return rounded


def _short(value):
    text = repr(value)
    if len(text) <= 40:
        return text
    return "an int of %d digits" % len(text.lstrip("-")) if isinstance(value, int) else text[:37] + "..."
