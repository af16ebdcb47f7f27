// load_elf.cpp - what loading the library does to the loading thread on ELF
// targets: its floating-point unit computes intermediates in double precision
// (53-bit significand) and starts with no exception flags pending. Unloading
// does nothing.
#include <cfenv>
#include <cstdint>

namespace kvrsig {
namespace {

#if defined(__i386__) || defined(__x86_64__)
// x87 precision control, bits 8-9 of the control word: 10b is 53 bits.
void SetX87DoublePrecision() {
  uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>((control & ~0x0300u) | 0x0200u);
  __asm__ __volatile__("fldcw %0" : : "m"(control));
}
#else
void SetX87DoublePrecision() {}
#endif

__attribute__((constructor)) void OnLoad() {
  SetX87DoublePrecision();
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace kvrsig
