# Flags that every KVRSig target shares, and the ones that decide the numbers.
#
# The conversions must give the same bits on every compiler and target: no
# contraction of a multiply and an add into one fused step, no fast-math, and
# on 32-bit x86 SSE2 arithmetic instead of the x87's extended precision.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(KVRSIG_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
  set(KVRSIG_NUMERIC_FLAGS -ffp-contract=off -fno-fast-math -fno-math-errno)

  # 32-bit x86 is recognised from the pointer size, so a plain toolchain file
  # that only names the compiler still gets SSE2 math.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86|AMD64|x86_64)$")
    list(APPEND KVRSIG_NUMERIC_FLAGS -msse2 -mfpmath=sse)
    if(WIN32)
      list(APPEND KVRSIG_NUMERIC_FLAGS -mstackrealign)
    endif()
  endif()
elseif(MSVC)
  set(KVRSIG_WARNINGS /W4)
  set(KVRSIG_NUMERIC_FLAGS /fp:precise /fp:contract-)
endif()
