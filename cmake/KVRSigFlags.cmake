# Flags that every KVRSig target shares, and the ones that decide the numbers.
#
# The conversions must give the same bits on every compiler and target: no
# contraction of a multiply and an add into one fused step, no fast-math, and
# on 32-bit x86 SSE2 arithmetic instead of the x87's extended precision.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(KVRSIG_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
  set(KVRSIG_NUMERIC_FLAGS -ffp-contract=off -fno-fast-math -fno-math-errno)

  # 32-bit x86 is recognised by asking the compiler what it targets, so a
  # plain toolchain file that only names the compiler (and leaves
  # CMAKE_SYSTEM_PROCESSOR empty), or -m32 in the flags, still gets SSE2 math.
  block(SCOPE_FOR VARIABLES)
    include(CheckCXXSourceCompiles)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    check_cxx_source_compiles("#if !defined(__i386__)\n#error not 32-bit x86\n#endif\nint kvrsig_probe;"
      KVRSIG_TARGET_X86_32)
  endblock()
  if(KVRSIG_TARGET_X86_32)
    list(APPEND KVRSIG_NUMERIC_FLAGS -msse2 -mfpmath=sse)
    if(WIN32)
      list(APPEND KVRSIG_NUMERIC_FLAGS -mstackrealign)
    endif()
  endif()
elseif(MSVC)
  set(KVRSIG_WARNINGS /W4)
  set(KVRSIG_NUMERIC_FLAGS /fp:precise /fp:contract-)
endif()
