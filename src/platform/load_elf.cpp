// load_elf.cpp - what loading the library does on ELF targets: the loading
// thread's floating-point unit is prepared (see fpu.h). Unloading does
// nothing.
#include "fpu.h"

namespace {

__attribute__((constructor)) void OnLoad() { kvrsig::PrepareLoadingThread(); }

}  // namespace
