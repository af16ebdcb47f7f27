# Disassembles the built library: no fused multiply-add instruction may
# appear (aarch64 fmadd/fmsub/fnmadd/fnmsub/fmla/fmls, x86 FMA3/FMA4), since
# the conversions round every product and every sum on their own.
#   cmake -DLIBRARY=<file> -DOBJDUMP=<objdump> -P check_no_fma.cmake
execute_process(COMMAND "${OBJDUMP}" -d "${LIBRARY}" OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR code STREQUAL "")
  message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[\t ](fn?m(add|sub)|fml[as]|vfn?m(add|sub)[a-z0-9]*|vfm(addsub|subadd)[a-z0-9]*)[\t ][^\n]*"
       fused "${code}")
list(LENGTH fused count)
if(count GREATER 0)
  list(SUBLIST fused 0 10 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${LIBRARY}:\n${first}")
endif()
string(REGEX MATCHALL "\n *[0-9a-f]+:\t" instructions "${code}")
list(LENGTH instructions total)
message(STATUS "no fused multiply-add among ${total} instructions of ${LIBRARY}")
