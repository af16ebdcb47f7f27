// fpu.h - what loading the library does to the loading thread's
// floating-point unit, on every platform alike: intermediates in double
// precision (53-bit significand) and no exception flags pending.
#ifndef KVRSIG_PLATFORM_FPU_H
#define KVRSIG_PLATFORM_FPU_H

#include <cfenv>
#include <cstdint>

namespace kvrsig {

inline void PrepareLoadingThread() {
#if defined(__i386__) || defined(__x86_64__)
  // x87 precision control, bits 8-9 of the control word: 10b is 53 bits.
  // Set by hand because _controlfp cannot set the precision on x64.
  uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>((control & ~0x0300u) | 0x0200u);
  __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
  std::feclearexcept(FE_ALL_EXCEPT);  // x87 and SSE status flags alike
}

}  // namespace kvrsig

#endif  // KVRSIG_PLATFORM_FPU_H
