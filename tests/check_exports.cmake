# Reads the built library's dynamic symbol table: exactly the six entry
# points may be exported, it may need nothing at run time but the C library
# and libm, and it is linked with full RELRO.
#   cmake -DLIBRARY=<file> -DNM=<nm> -DREADELF=<readelf> -P check_exports.cmake
set(expected DisplaySigCond GetFirstSigCond GetNextSigCond InputSigCond32 OutputSigCond32
             ParseSigCond)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(exported "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"; every defined symbol counts, data too.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()

if(READELF)
  execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(libc\\.so|libm\\.so|ld-linux)")
      message(FATAL_ERROR "needs more than libc and libm: ${entry}")
    endif()
  endforeach()
endif()
# Full RELRO: bound at load (BIND_NOW among the FLAGS), and a GNU_RELRO
# segment that the loader makes read-only afterwards.
if(READELF)
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
    message(FATAL_ERROR "not linked with -z now: no BIND_NOW in the dynamic section")
  endif()
  execute_process(COMMAND "${READELF}" -lW "${LIBRARY}" OUTPUT_VARIABLE segments)
  if(NOT segments MATCHES "GNU_RELRO")
    message(FATAL_ERROR "not linked with -z relro: no GNU_RELRO segment")
  endif()
endif()
message(STATUS "exports exactly: ${exported}")
