"""The compiled modules this installation has: the one place that imports
kvrsig._native and kvrsig._ufuncs, and that every dispatcher reads.

- native: kvrsig._native (the 1-D loop of the path without numpy, and the
  host rules), imported with the package; None when it did not load.
- ufuncs: kvrsig._ufuncs (the numpy ufuncs, which every argument takes where
  numpy can be imported), imported on first use, since importing it imports
  numpy; None when it did not load.
- numpy(): numpy, or None where it cannot be imported (looked up once).

array_paths() says, for each kind of input, whether the array functions run
compiled loops or call the library once per element, from what actually
loaded; import_errors() says why a module did not.
"""

import importlib
import os

_PACKAGE = __package__
_unset = object()


def _import(name):
    """(module, None), or (None, why it did not load) naming the real cause."""
    try:
        return importlib.import_module("%s.%s" % (_PACKAGE, name)), None
    except ModuleNotFoundError as error:
        if error.name != "%s.%s" % (_PACKAGE, name):
            return None, "%s: %s" % (type(error).__name__, error)
        return None, ("%s.%s is not installed: %s holds no such extension (the package was built without "
                      "it; see the build's messages)" % (_PACKAGE, name, os.path.dirname(os.path.abspath(__file__))))
    except ImportError as error:    # the file is there but does not load (another Python, a missing symbol)
        return None, "%s.%s did not load: %s: %s" % (_PACKAGE, name, type(error).__name__, error)


native, NATIVE_ERROR = _import("_native")

_numpy_module = _unset
_ufuncs_state = _unset


def numpy():
    """numpy if it can be imported (looked up once), else None."""
    global _numpy_module
    if _numpy_module is _unset:
        try:
            import numpy as module
        except ImportError:
            module = None
        _numpy_module = module
    return _numpy_module


def __getattr__(name):
    # ufuncs and UFUNCS_ERROR, on first use: importing kvrsig._ufuncs imports numpy.
    global _ufuncs_state
    if name in ("ufuncs", "UFUNCS_ERROR"):
        if _ufuncs_state is _unset:
            if numpy() is None:
                _ufuncs_state = (None, "numpy cannot be imported")
            else:
                _ufuncs_state = _import("_ufuncs")
        globals()["ufuncs"], globals()["UFUNCS_ERROR"] = _ufuncs_state
        return globals()[name]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def _ufuncs_now():
    """kvrsig._ufuncs as the dispatchers see it now (a test may have hidden it)."""
    module = globals()
    return module["ufuncs"] if "ufuncs" in module else __getattr__("ufuncs")


def array_paths():
    """{kind of input: "compiled" or "per-call"}, from the modules that loaded.

    "numpy": numpy arrays, pandas, xarray and dask data, and, where numpy can
    be imported, every other input too (they are taken as numpy arrays): the
    ufuncs of kvrsig._ufuncs. None where numpy cannot be imported.
    "sequences": lists, array.array, memoryviews and other 1-D buffers: the
    same path as numpy's where numpy can be imported, else the loop of
    kvrsig._native.
    """
    if numpy() is None:
        return {"numpy": None, "sequences": "compiled" if native is not None else "per-call"}
    path = "compiled" if _ufuncs_now() is not None else "per-call"
    return {"numpy": path, "sequences": path}


def import_errors():
    """Why a module that some kind of input would run did not load, or None."""
    reasons = []
    if native is None:
        reasons.append(NATIVE_ERROR or "%s._native is hidden" % _PACKAGE)
    if numpy() is not None and _ufuncs_now() is None:
        reasons.append(globals()["UFUNCS_ERROR"] or "%s._ufuncs is hidden" % _PACKAGE)
    return "; ".join(reasons) or None
