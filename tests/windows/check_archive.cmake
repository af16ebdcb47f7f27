# cpack -G ZIP of a Windows build, and what a host's developer needs in it:
# the DLL, the header, the .def, both import libraries (KVRSig.dll.a for GNU
# linkers, KVRSig.lib for Microsoft's) and the licence.
#   cmake -DBUILD_DIR=<dir> -DCPACK=<cpack> -DMSVC_LIB=0|1 -P check_archive.cmake
set(out "${BUILD_DIR}/tests/windows/archive")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CPACK}" -G ZIP -B "${out}" --config "${BUILD_DIR}/CPackConfig.cmake"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB archive "${out}/*.zip")
if(NOT rc EQUAL 0 OR NOT archive)
  message(FATAL_ERROR "cpack -G ZIP failed:\n${log}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${archive}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
get_filename_component(top "${archive}" NAME_WE)
string(REGEX REPLACE "\\.zip$" "" top "${archive}")
get_filename_component(top "${top}" NAME)

set(required bin/KVRSig.dll include/kvrsig.h lib/KVRSig.def lib/KVRSig.dll.a LICENSE)
if(MSVC_LIB)
  list(APPEND required lib/KVRSig.lib)
endif()
set(missing "")
foreach(file IN LISTS required)
  if(NOT listing MATCHES "(^|\n)${top}/${file}(\n|$)")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${archive} lacks ${missing}:\n${listing}")
endif()
message(STATUS "${archive}:\n${listing}")
