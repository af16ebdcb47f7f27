# The optional parts of the build and the Debian packages they need.
#
# A part whose package is missing is left out with a STATUS line saying so,
# unless KVRSIG_REQUIRE names it: then the configure fails with one line
# naming the package. The presets that the README and CI use require what
# they promise (CMakePresets.json), so nothing they run is silently missing.
#
#   tool             the kvrsig command-line tool (CLI11)
#   serve            kvrsig serve, the acquisition service (toml++, libsystemd,
#                    libmosquitto, SQLite, libcurl)
#   python-tests     the Python binding's tests (pytest)
#   python-ufuncs    the Python binding's numpy ufuncs (numpy's C headers)
#   msvc-import-lib  KVRSig.lib for Microsoft's linker, on Windows (llvm-dlltool)
#
# A new optional part adds its name here and calls kvrsig_part_needs().
set(KVRSIG_PARTS tool serve python-tests python-ufuncs msvc-import-lib)
list(JOIN KVRSIG_PARTS ", " kvrsig_parts_text)
set(KVRSIG_REQUIRE "" CACHE STRING
  "Parts that must be built or the configure fails (of: ${kvrsig_parts_text})")

foreach(part IN LISTS KVRSIG_REQUIRE)
  if(NOT part IN_LIST KVRSIG_PARTS)
    message(FATAL_ERROR "KVRSIG_REQUIRE: no part '${part}' (the parts: ${kvrsig_parts_text})")
  endif()
endforeach()
# The switches that leave whole directories out cannot leave out a part that
# is required.
foreach(pair IN ITEMS "tool=KVRSIG_BUILD_TOOLS" "serve=KVRSIG_BUILD_TOOLS" "python-tests=KVRSIG_BUILD_TESTS")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 part)
  list(GET pair 1 switch)
  if(part IN_LIST KVRSIG_REQUIRE AND NOT ${switch})
    message(FATAL_ERROR "KVRSIG_REQUIRE names ${part}, but ${switch} is OFF")
  endif()
endforeach()

# kvrsig_part_needs(<part> <found> <what is missing>)
#   <found> is a condition variable (CLI11_FOUND); when it is false the part
#   is skipped, or the configure fails if the part is required. The caller
#   returns or skips the part itself when <found> is false.
function(kvrsig_part_needs part found missing)
  if(NOT part IN_LIST KVRSIG_PARTS)
    message(FATAL_ERROR "kvrsig_part_needs: '${part}' is not in KVRSIG_PARTS")
  endif()
  if(${found})
    return()
  endif()
  if(part IN_LIST KVRSIG_REQUIRE)
    message(FATAL_ERROR "KVRSig ${part}: ${missing}")
  endif()
  message(STATUS "KVRSig ${part}: skipped, ${missing}")
endfunction()

# kvrsig_part_impossible(<part> <why>)
#   The part cannot exist in this build at all (a sanitizer build cannot load
#   into Python); required, that is a configure error.
function(kvrsig_part_impossible part why)
  if(part IN_LIST KVRSIG_REQUIRE)
    message(FATAL_ERROR "KVRSig ${part}: required, but ${why}")
  endif()
  message(STATUS "KVRSig ${part}: skipped, ${why}")
endfunction()
