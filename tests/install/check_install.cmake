# Installs the build tree into a fresh prefix and checks what a host's build
# needs to find there.
#   cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -DCONFIG=<cfg> -DLIBDIR=<rel> -DINCLUDEDIR=<rel>
#         -DVERSION=<x.y.z> -DREADELF=<readelf> [-DTOOL=<bin/kvrsig> -DMANDIR=<rel>] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(errors "")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(lib "${PREFIX}/${LIBDIR}")
foreach(file IN ITEMS
    "${PREFIX}/${INCLUDEDIR}/kvrsig.h"
    "${lib}/libkvrsig.so.${VERSION}"
    "${lib}/cmake/KVRSig/KVRSigConfig.cmake"
    "${lib}/cmake/KVRSig/KVRSigConfigVersion.cmake"
    "${lib}/cmake/KVRSig/KVRSigTargets.cmake"
    "${lib}/pkgconfig/kvrsig.pc")
  if(NOT EXISTS "${file}")
    string(APPEND errors "missing: ${file}\n")
  endif()
endforeach()

# The development link and the soname link, each one step of the chain.
foreach(pair IN ITEMS "libkvrsig.so=libkvrsig.so.${major}" "libkvrsig.so.${major}=libkvrsig.so.${VERSION}")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK "${lib}/${link}")
    string(APPEND errors "not a symbolic link: ${lib}/${link}\n")
  else()
    file(READ_SYMLINK "${lib}/${link}" points_to)
    if(NOT points_to STREQUAL target)
      string(APPEND errors "${link} points to ${points_to}, not ${target}\n")
    endif()
  endif()
endforeach()

if(READELF AND EXISTS "${lib}/libkvrsig.so.${VERSION}")
  execute_process(COMMAND "${READELF}" -d "${lib}/libkvrsig.so.${VERSION}" OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libkvrsig\\.so\\.${major}\\]")
    string(APPEND errors "soname is not libkvrsig.so.${major}:\n${dynamic}\n")
  endif()
  if(dynamic MATCHES "\\((RPATH|RUNPATH)\\)")
    string(APPEND errors "the installed library keeps a build-tree run path\n")
  endif()
endif()

# The tool runs from the prefix in an empty environment, finding the library
# by its own run path: "12AL", 0 to 100, raw 2048 reads 50.01221.
if(TOOL)
  if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/kvrsig.1.gz")
    string(APPEND errors "missing: the manual page ${PREFIX}/${MANDIR}/man1/kvrsig.1.gz\n")
  endif()
  execute_process(COMMAND env -i "${PREFIX}/${TOOL}" in 12AL 2048
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "50\\.01221")
    string(APPEND errors "${PREFIX}/${TOOL} in 12AL 2048 (empty environment): exit ${rc}\n${out}${err}\n")
  endif()
endif()

# pkg-config must name the prefix the files went to.
if(EXISTS "${lib}/pkgconfig/kvrsig.pc")
  file(STRINGS "${lib}/pkgconfig/kvrsig.pc" pc_prefix REGEX "^prefix=")
  if(NOT pc_prefix STREQUAL "prefix=${PREFIX}")
    string(APPEND errors "kvrsig.pc says ${pc_prefix}, installed to ${PREFIX}\n")
  endif()
  file(STRINGS "${lib}/pkgconfig/kvrsig.pc" pc_version REGEX "^Version:")
  if(NOT pc_version STREQUAL "Version: ${VERSION}")
    string(APPEND errors "kvrsig.pc says ${pc_version}\n")
  endif()
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
message(STATUS "KVRSig ${VERSION} installed to ${PREFIX}")
