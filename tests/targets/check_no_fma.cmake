# Disassembles the built library: no fused multiply-add instruction may
# appear, since the conversions round every product and every sum on their
# own.
#   cmake -DLIBRARY=<file> -DOBJDUMP=<objdump> -P check_no_fma.cmake
# With -DEXPECT_FUSED=ON it checks the opposite, on code built to contract:
# that this target's fused instructions are recognised at all, as objdump
# spells them, so that the check above cannot pass by not seeing them.
# 32-bit Arm's VFP vmla/vmls are not among them: they round the product
# before the add, exactly as a separate multiply and add do.
set(fused_mnemonics
  "fn?m(add|sub)"                  # aarch64 scalar
  "fml[as]"                        # aarch64 vector
  "vfn?m(add|sub)[a-z0-9]*"        # x86 FMA3, FMA4
  "vfm(addsub|subadd)[a-z0-9]*"    # x86 FMA3, FMA4
  "fn?m(add|sub)\\.[hsdq]"         # riscv F, D, Q: fmadd.d ...
  "vfn?m(acc|sac|add|sub)\\.v[vf]" # riscv vector
  "vfn?m[as]\\.f(16|32|64)"        # 32-bit Arm VFPv4 and NEON: vfma.f64 ...
  "m[as][ed]br?"                   # s390x binary floating point: madbr, msebr ...
  "[vw]fn?m[as](db|sb|xb)?")       # s390x vector facility: wfmadb, vfms ...
list(JOIN fused_mnemonics "|" alternatives)

execute_process(COMMAND "${OBJDUMP}" -d "${LIBRARY}" OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR code STREQUAL "")
  message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[\t ](${alternatives})[\t ][^\n]*" fused "${code}")
list(LENGTH fused count)
string(REGEX MATCHALL "\n *[0-9a-f]+:\t" instructions "${code}")
list(LENGTH instructions total)

if(EXPECT_FUSED)
  if(count EQUAL 0)
    message(FATAL_ERROR "no fused multiply-add recognised among ${total} instructions of "
                        "${LIBRARY}, which was built to have them")
  endif()
  list(GET fused 0 first)
  string(STRIP "${first}" first)
  message(STATUS "${count} fused multiply-add recognised in ${LIBRARY}, such as: ${first}")
  return()
endif()

if(count GREATER 0)
  list(SUBLIST fused 0 10 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${LIBRARY}:\n${first}")
endif()
message(STATUS "no fused multiply-add among ${total} instructions of ${LIBRARY}")
