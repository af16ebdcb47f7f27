# The python3-kvrsig Debian package: the component `python` of python/,
# included by KVRSigPackaging once the other packages are declared (it uses
# their version, kvrsig_deb_version) and before CPack is.
#
# It carries the package kvrsig in Debian's dist-packages and its compiled
# part, built for one Python version, so it is of the build's architecture
# and depends on that version; the library comes from libkvrsig1 through the
# system loader, as the binding looks for it.

if(NOT TARGET kvrsig-python)
  return()
endif()

if(NOT python IN_LIST CPACK_COMPONENTS_ALL)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-kvrsig")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "libkvrsig${PROJECT_VERSION_MAJOR} (= ${kvrsig_deb_version}), python3 (>= ${KVRSIG_PYTHON_VERSION}~), python3 (<< ${KVRSIG_PYTHON_NEXT_VERSION})")
# kvrsig._ufuncs is compiled against the target's numpy: as every Debian
# package with a numpy extension, it depends on that numpy's ABI and on a
# numpy of its C API, as numpy's own Debian package declares them (what
# dh_numpy3 reads). pandas, xarray and dask are used only when the caller
# hands their arrays in.
if(TARGET kvrsig-ufuncs)
  set(kvrsig_numpy_versions "${KVRSIG_DEB_SYSROOT}/usr/share/numpy3/versions")
  file(STRINGS "${kvrsig_numpy_versions}" kvrsig_numpy_abi REGEX "^abi ")
  file(STRINGS "${kvrsig_numpy_versions}" kvrsig_numpy_api_min REGEX "^api-min-version ")
  if(NOT kvrsig_numpy_abi OR NOT kvrsig_numpy_api_min)
    message(FATAL_ERROR "python3-kvrsig: no numpy ABI in ${kvrsig_numpy_versions} (Debian: python3-numpy)")
  endif()
  string(REPLACE "abi " "" kvrsig_numpy_abi "${kvrsig_numpy_abi}")
  string(REPLACE "api-min-version " "" kvrsig_numpy_api_min "${kvrsig_numpy_api_min}")
  string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    ", python3-numpy (>= ${kvrsig_numpy_api_min}), python3-numpy-abi${kvrsig_numpy_abi}")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas, python3-xarray, python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"signal conditioning of raw device words - Python 3 package
KVRSig converts raw device integers into 32-bit float engineering values
and back, under 21 fixed conditioning types, and reports problems in an
OPC-style 16-bit quality word.
.
This package holds the Python 3 module kvrsig: the catalogue, conversions
one point at a time through the shared library, and conversions over whole
arrays of any shape (numpy ufuncs, pandas, xarray and dask arrays,
array.array, lists) by the library's own routines compiled into the module.")
