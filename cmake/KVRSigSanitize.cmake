# Sanitizer and fuzzing builds, declared by cache variables (the presets set
# them) and applied to everything the build compiles and links, the library
# included:
#   KVRSIG_SANITIZE  a list of sanitizers: address, undefined, thread
#   KVRSIG_FUZZ      the libFuzzer targets in tests/fuzz (clang only)
# "undefined" includes float-cast-overflow (no real-to-integer conversion may
# leave its range), and nothing recovers: the first finding fails the run.

set(KVRSIG_SANITIZE "" CACHE STRING "Sanitizers for every target: address, undefined, thread")
set_property(CACHE KVRSIG_SANITIZE PROPERTY STRINGS "" "address;undefined" "thread")
option(KVRSIG_FUZZ "Build the libFuzzer targets (clang only; with KVRSIG_SANITIZE)" OFF)

string(REPLACE "," ";" kvrsig_sanitizers "${KVRSIG_SANITIZE}")
foreach(sanitizer IN LISTS kvrsig_sanitizers)
  if(NOT sanitizer MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "KVRSIG_SANITIZE: unknown sanitizer '${sanitizer}' (address, undefined, thread)")
  endif()
endforeach()
if("thread" IN_LIST kvrsig_sanitizers AND "address" IN_LIST kvrsig_sanitizers)
  message(FATAL_ERROR "KVRSIG_SANITIZE: thread and address cannot be combined")
endif()
if(kvrsig_sanitizers AND NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "KVRSIG_SANITIZE needs g++ or clang++")
endif()

if(kvrsig_sanitizers)
  set(kvrsig_checks ${kvrsig_sanitizers})
  if("undefined" IN_LIST kvrsig_sanitizers)
    list(APPEND kvrsig_checks float-cast-overflow)
  endif()
  list(JOIN kvrsig_checks "," kvrsig_checks)
  list(JOIN kvrsig_sanitizers "," kvrsig_link)
  add_compile_options(-fsanitize=${kvrsig_checks} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if("undefined" IN_LIST kvrsig_sanitizers AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The tests call the library through pointers of the C declarations'
    # types, which clang's C++ function check cannot see as the same.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=function>)
  endif()
  add_link_options(-fsanitize=${kvrsig_link})
  # For projects built from here against this build (the install tests'
  # consumer), which need the same runtime.
  set(KVRSIG_SANITIZE_FLAGS "-fsanitize=${kvrsig_checks} -fno-sanitize-recover=all")
  set(KVRSIG_SANITIZE_LINK_FLAGS "-fsanitize=${kvrsig_link}")
  message(STATUS "KVRSig: every target built with -fsanitize=${kvrsig_checks}")
endif()

if(KVRSIG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVRSIG_FUZZ needs clang++ (libFuzzer)")
  endif()
  # Coverage for the fuzzer in everything, the library included; only the
  # fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
