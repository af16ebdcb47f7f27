# The foreign half of a cross build of the Debian packages (deb-arm64,
# deb-armhf), included through CMAKE_PROJECT_TOP_LEVEL_INCLUDES right after
# the toolchain file: the target architecture's own Debian packages of what
# the tool and the Python extension build against and run with (libmodbus,
# Python's headers, the C and C++ runtimes), unpacked by
# scripts/debian-root.sh into a root in the build tree, and cached there.
# Nothing is installed into this machine's dpkg: a multiarch install of these
# would bring a second libc of the architecture beside the cross toolchain's
# and, for Python, replace packages of this machine.
#
# The cross compiler keeps its own sysroot for the C and C++ libraries; the
# root adds the rest (found through CMAKE_FIND_ROOT_PATH and pkg-config),
# runs the built programs under qemu (its own loader and libc, from one
# package), and gives dpkg-shlibdeps the packages' shlibs and symbols, so
# that the Depends fields name the architecture's packages with versions.

set(KVRSIG_DEBIAN_ROOT "${CMAKE_BINARY_DIR}/debian-root" CACHE PATH
    "Where the target architecture's Debian packages are fetched and unpacked (root/ inside)")
set(KVRSIG_DEBIAN_ROOT_PACKAGES "libc6;libgcc-s1;libstdc++6;libmodbus-dev;libpython3-dev;python3-numpy" CACHE STRING
    "The target architecture's Debian packages the cross build needs (with their dependencies)")
mark_as_advanced(KVRSIG_DEBIAN_ROOT KVRSIG_DEBIAN_ROOT_PACKAGES)

if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE OR NOT KVRSIG_CROSS_TRIPLET)
  message(FATAL_ERROR "KVRSigDebianRoot: needs CPACK_DEBIAN_PACKAGE_ARCHITECTURE and a toolchain file "
                      "that sets KVRSIG_CROSS_TRIPLET (cmake/toolchains/)")
endif()
set(kvrsig_root "${KVRSIG_DEBIAN_ROOT}/root")
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/debian-root.sh" "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}"
          "${KVRSIG_DEBIAN_ROOT}/apt" "${kvrsig_root}" ${KVRSIG_DEBIAN_ROOT_PACKAGES}
  RESULT_VARIABLE kvrsig_root_result)
if(NOT kvrsig_root_result EQUAL 0)
  message(FATAL_ERROR "KVRSigDebianRoot: the ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} packages could not be "
                      "fetched into ${kvrsig_root} (apt-get, dpkg-deb; see the lines above)")
endif()

set(kvrsig_triplet "${KVRSIG_CROSS_TRIPLET}")
# Libraries, headers and CMake packages of the root; the cross sysroot stays first.
list(APPEND CMAKE_FIND_ROOT_PATH "${kvrsig_root}")
# pkg-config reads only the root's .pc files, and prefixes their paths with it.
set(ENV{PKG_CONFIG_LIBDIR} "${kvrsig_root}/usr/lib/${kvrsig_triplet}/pkgconfig:${kvrsig_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${kvrsig_root}")
# The root's headers after every other directory: a header that includes one
# of its architecture (pyconfig.h includes <TRIPLET/python3.X/pyconfig.h>)
# finds it, while the C library's headers stay the cross toolchain's.
foreach(lang C CXX)
  string(APPEND CMAKE_${lang}_FLAGS_INIT " -idirafter ${kvrsig_root}/usr/include")
endforeach()
# CLI11 is header-only and of architecture all: this machine's copy.
if(NOT CLI11_DIR AND EXISTS /usr/share/cmake/CLI11/CLI11Config.cmake)
  set(CLI11_DIR /usr/share/cmake/CLI11 CACHE PATH "CLI11's CMake package (architecture all)")
endif()

# Python: the root's headers and the extension suffix of the root's Python
# (its sysconfig data), which FindPython cannot ask a foreign interpreter for.
file(GLOB kvrsig_python_includes LIST_DIRECTORIES true "${kvrsig_root}/usr/include/python3.*")
list(FILTER kvrsig_python_includes INCLUDE REGEX "/python3\\.[0-9]+$")
list(LENGTH kvrsig_python_includes kvrsig_python_count)
if(kvrsig_python_count EQUAL 1)
  set(Python3_INCLUDE_DIR "${kvrsig_python_includes}" CACHE PATH "The target's Python headers")
  get_filename_component(kvrsig_python_name "${kvrsig_python_includes}" NAME)
  file(GLOB kvrsig_sysconfig "${kvrsig_root}/usr/lib/${kvrsig_python_name}/_sysconfigdata__*${kvrsig_triplet}.py")
  if(kvrsig_sysconfig)
    list(GET kvrsig_sysconfig 0 kvrsig_sysconfig)
    file(STRINGS "${kvrsig_sysconfig}" kvrsig_ext_suffix REGEX "'EXT_SUFFIX': '[^']+'")
    string(REGEX REPLACE ".*'EXT_SUFFIX': '([^']+)'.*" "\\1" kvrsig_ext_suffix "${kvrsig_ext_suffix}")
    set(KVRSIG_PYTHON_EXT_SUFFIX "${kvrsig_ext_suffix}" CACHE STRING
        "The Python extension's file name suffix, when the target's Python cannot be asked")
  endif()
endif()
# numpy's C headers from the root's own numpy: its _numpyconfig.h is the
# architecture's (the sizes of long and of a pointer differ on armhf), so the
# build machine's headers would build ufuncs of the wrong layout.
set(kvrsig_numpy_include "${kvrsig_root}/usr/lib/python3/dist-packages/numpy/core/include")
if(EXISTS "${kvrsig_numpy_include}/numpy/arrayobject.h")
  set(Python3_NumPy_INCLUDE_DIR "${kvrsig_numpy_include}" CACHE PATH "The target's numpy headers")
endif()

# Programs built here run under qemu with the root as their file system:
# the root's loader with the root's libc, libstdc++ and libmodbus.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 kvrsig_qemu)
set(CMAKE_CROSSCOMPILING_EMULATOR "${kvrsig_qemu};-L;${kvrsig_root}")

# dpkg-shlibdeps (cmake/KVRSigPackaging.cmake) finds the libraries the
# packages link in the root, and their packages' shlibs and symbols in
# root/DEBIAN.
set(KVRSIG_DEB_SYSROOT "${kvrsig_root}" CACHE PATH
    "Root of the packages' architecture, for dpkg-shlibdeps" FORCE)
message(STATUS "KVRSig: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} packages in ${kvrsig_root}, programs run by ${CMAKE_CROSSCOMPILING_EMULATOR}")
