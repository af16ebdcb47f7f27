// dllmain.cpp - the load and unload notification of KVRSig.dll.
//
// Every notification succeeds and nothing is done on unload or for threads.
// The mingw-w64 start-up code that runs before it leaves the floating-point
// unit alone, so attaching to the process prepares the loading thread's unit
// here, as loading does on ELF targets (see fpu.h).
#include <windows.h>

#include "fpu.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kvrsig::PrepareLoadingThread();
  return TRUE;
}
