// host_library.h - KVRSig loaded the way a host loads it: by path at run
// time (dlopen/dlsym, LoadLibrary/GetProcAddress), the six functions
// resolved by name, nothing linked. The golden vectors, the benchmarks and
// the library comparison all load their builds through here; a conversion
// through a loaded library is made as every test makes it (host_call.h).
#ifndef KVRSIG_TESTS_HOST_LIBRARY_H
#define KVRSIG_TESTS_HOST_LIBRARY_H

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host_call.h"
#include "kvrsig.h"

namespace kvrsig_host {

using EnumerateFn = int32_t(KVRSIG_CALL*)(char*, uint32_t*, char*, uint32_t*);
using ParseFn = int32_t(KVRSIG_CALL*)(const char*, SigCondType*);
using DisplayFn = int32_t(KVRSIG_CALL*)(SigCondType, char*, uint32_t*, char*, uint32_t*);
using InputFn = void(KVRSIG_CALL*)(SigCondType, float, float, uint32_t, float*, uint32_t,
                                   uint16_t*);
using OutputFn = void(KVRSIG_CALL*)(SigCondType, float, float, float, int32_t*, uint32_t,
                                    uint16_t*);

struct Library {
  EnumerateFn getFirst = nullptr;
  EnumerateFn getNext = nullptr;
  ParseFn parse = nullptr;
  DisplayFn display = nullptr;
  InputFn input = nullptr;
  OutputFn output = nullptr;
};

#if defined(_WIN32)
// Windows takes backslashes; a path from a Unix build tree, as under wine,
// then names the same file on the current drive.
inline std::string NativePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}
#else
inline std::string NativePath(std::string path) { return path; }
#endif

// Opens the shared library at `path`, or says why not and returns null.
// Builds of KVRSig carry the same soname: to hold a second one beside the
// first, `ownNamespace` loads it into a link-map namespace of its own (not
// on Windows, where a DLL is told apart by its path).
inline void* Open(const std::string& path, bool ownNamespace = false) {
#if defined(_WIN32)
  (void)ownNamespace;
  void* handle = LoadLibraryA(NativePath(path).c_str());
  if (handle == nullptr) {
    std::fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path.c_str(), GetLastError());
  }
#else
  void* handle = ownNamespace ? dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL)
                              : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
#endif
  return handle;
}

// One exported function, by name; false (with a message) when it is missing.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn) {
#if defined(_WIN32)
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(symbol));
#else
  void* symbol = dlsym(handle, name);
  *fn = reinterpret_cast<Fn>(symbol);
#endif
  if (symbol == nullptr) std::fprintf(stderr, "%s is not exported\n", name);
  return symbol != nullptr;
}

// The six functions of an opened library.
inline bool ResolveAll(void* handle, Library* library) {
  bool ok = Resolve(handle, "GetFirstSigCond", &library->getFirst);
  ok = Resolve(handle, "GetNextSigCond", &library->getNext) && ok;
  ok = Resolve(handle, "ParseSigCond", &library->parse) && ok;
  ok = Resolve(handle, "DisplaySigCond", &library->display) && ok;
  ok = Resolve(handle, "InputSigCond32", &library->input) && ok;
  ok = Resolve(handle, "OutputSigCond32", &library->output) && ok;
  return ok;
}

// Loads the library at `path`; false (with a message) when it or one of the
// six functions cannot be had.
inline bool Load(const std::string& path, Library* library, bool ownNamespace = false) {
  void* handle = Open(path, ownNamespace);
  return handle != nullptr && ResolveAll(handle, library);
}

}  // namespace kvrsig_host

#endif  // KVRSIG_TESTS_HOST_LIBRARY_H
