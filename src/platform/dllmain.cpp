// dllmain.cpp - the load and unload notification of KVRSig.dll.
//
// Every notification succeeds and nothing is done on unload or for threads.
// The mingw-w64 start-up code that runs before it leaves the floating-point
// unit alone, so attaching to the process does here what loading does on ELF
// targets: the loading thread's x87 unit computes intermediates in double
// precision (53-bit significand) and starts with no exception flags pending.
#include <windows.h>

#include <cfenv>
#include <cstdint>

namespace kvrsig {
namespace {

#if defined(__i386__) || defined(__x86_64__)
// x87 precision control, bits 8-9 of the control word: 10b is 53 bits. Done
// by hand because _controlfp cannot set the precision on x64.
void SetX87DoublePrecision() {
  uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>((control & ~0x0300u) | 0x0200u);
  __asm__ __volatile__("fldcw %0" : : "m"(control));
}
#else
void SetX87DoublePrecision() {}
#endif

}  // namespace
}  // namespace kvrsig

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    kvrsig::SetX87DoublePrecision();
    std::feclearexcept(FE_ALL_EXCEPT);  // x87 and SSE status flags alike
  }
  return TRUE;
}
