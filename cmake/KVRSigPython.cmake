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
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"signal conditioning of raw device words - Python 3 package
KVRSig converts raw device integers into 32-bit float engineering values
and back, under 21 fixed conditioning types, and reports problems in an
OPC-style 16-bit quality word.
.
This package holds the Python 3 module kvrsig: the catalogue, conversions
one point at a time through the shared library, and conversions over whole
arrays (numpy arrays, array.array, lists) by the library's own routines
compiled into the module.")
