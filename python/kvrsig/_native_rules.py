"""The host rules that live in the compiled part, reached from Python.

kvrsig._native carries the one copy of each rule (the same headers the
kvrsig tool is built from). When the compiled part is unavailable:

- the 16-bit register rule, which changes what a conversion returns, is
  applied by the copy below, so that a result never depends on which path
  ran (the tests check this copy against the compiled rule word for word);
- the OPC UA status of a quality word is not guessed: Quality.ua_status
  raises NativeUnavailableError.
"""

from . import _backend

_SIGCOND_NONE = 0
_SIGCOND_LIN = 5
_RAW_SIGNED = 0x80000000
_RAW_32BIT = 0x40000000


class NativeUnavailableError(RuntimeError):
    """What was asked needs the compiled part kvrsig._native, which did not load."""


def register_word(type_index, raw_format, word):
    """The word a host passes for a 16-bit register read as `word`.

    "Lin" and "None" with the signed 16-bit format (RAW_SIGNED without
    RAW_32BIT) take a register of 0x8000 to 0xFFFF sign-extended to 32 bits;
    every other type, format and word passes unchanged.
    """
    native = _backend.native
    if native is not None:
        return native.register_word(type_index, raw_format, word)
    if (type_index in (_SIGCOND_NONE, _SIGCOND_LIN) and raw_format & (_RAW_SIGNED | _RAW_32BIT) == _RAW_SIGNED
            and 0x8000 <= word <= 0xFFFF):
        return word | 0xFFFF0000
    return word


def ua_status(quality):
    """The OPC UA StatusCode (OPC UA Part 8, Annex A) of a quality word."""
    native = _backend.native
    if native is None:
        raise NativeUnavailableError(
            "the OPC UA status needs the compiled part kvrsig._native, which did not load (%s); "
            "reinstall the package with a C++ compiler and the Python headers available"
            % (_backend.NATIVE_ERROR or "hidden"))
    return native.ua_status(quality)
