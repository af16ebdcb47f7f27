"""Finding and loading the KVRSig shared library."""

import ctypes
import ctypes.util
import os
import sys

ENV_VARIABLE = "KVRSIG_LIBRARY"

# The library's whole interface: a file that loads but lacks any of these is
# some other library.
FUNCTIONS = ("GetFirstSigCond", "GetNextSigCond", "ParseSigCond", "DisplaySigCond",
             "InputSigCond32", "OutputSigCond32")

if sys.platform == "win32":
    _FILE_NAMES = ("KVRSig.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libkvrsig.1.dylib", "libkvrsig.dylib")
else:
    _FILE_NAMES = ("libkvrsig.so.1", "libkvrsig.so")


class LibraryNotFoundError(OSError):
    """No KVRSig library could be loaded; the message lists every place tried."""


def candidates(environ=None, package_dir=None, system_names=None):
    """The places to try, in order, as (description, path-or-name) pairs.

    KVRSIG_LIBRARY, when set, is the only place tried: a host that names a
    library must not silently get another one.
    """
    environ = os.environ if environ is None else environ
    explicit = environ.get(ENV_VARIABLE)
    if explicit:
        return [("%s=%s" % (ENV_VARIABLE, explicit), explicit)]
    package_dir = os.path.dirname(os.path.abspath(__file__)) if package_dir is None else package_dir
    places = [("next to the package", os.path.join(package_dir, name)) for name in _FILE_NAMES]
    if system_names is None:
        system_names = list(_FILE_NAMES)
        found = ctypes.util.find_library("kvrsig")
        if found and found not in system_names:
            system_names.append(found)
    places += [("system loader", name) for name in system_names]
    return places


def _missing_functions(lib):
    missing = []
    for name in FUNCTIONS:
        try:
            getattr(lib, name)
        except AttributeError:
            missing.append(name)
    return missing


def load(environ=None, package_dir=None, system_names=None, loader=ctypes.CDLL):
    """Load the library from the first place that works.

    The six functions use the platform's plain C calling convention, so the
    library is a CDLL everywhere, Windows included. A file that loads but does
    not export all six is not taken.
    """
    tried = []
    for where, path in candidates(environ, package_dir, system_names):
        if where == "next to the package" and not os.path.exists(path):
            tried.append("  %s: %s (no such file)" % (where, path))
            continue
        try:
            lib = loader(path)
        except OSError as error:
            tried.append("  %s: %s (%s)" % (where, path, error))
            continue
        missing = _missing_functions(lib)
        if not missing:
            return lib
        tried.append("  %s: %s (loads, but is not KVRSig: it lacks %s)" % (where, path, ", ".join(missing)))
    raise LibraryNotFoundError(
        "the KVRSig library could not be loaded. Tried:\n%s\n"
        "Install the libkvrsig1 package, or set %s to the path of the library "
        "(libkvrsig.so.1, KVRSig.dll)." % ("\n".join(tried), ENV_VARIABLE))
