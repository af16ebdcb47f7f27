/*
 * dll_test.c - KVRSig.dll as a Windows host meets it: loaded with
 * LoadLibrary in a process that has not linked it, every function found by
 * name and by its ordinal at the same address, the loading thread's
 * floating-point unit set up by the load, and the catalogue's enumeration
 * position at 0.
 *
 *   kvrsig-dll-test path\to\KVRSig.dll
 */
#include <windows.h>

#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "../check.h"
#include "kvrsig.h"

typedef int32_t(KVRSIG_CALL *EnumerateFn)(char *, uint32_t *, char *, uint32_t *);
typedef void(KVRSIG_CALL *InputFn)(SigCondType, float, float, uint32_t, float *, uint32_t,
                                   uint16_t *);
typedef void(KVRSIG_CALL *OutputFn)(SigCondType, float, float, float, int32_t *, uint32_t,
                                    uint16_t *);

/* The export table hosts bind to: alphabetical, ordinals 1 to 6. */
static const struct {
  const char *name;
  WORD ordinal;
} kExports[] = {
    {"DisplaySigCond", 1}, {"GetFirstSigCond", 2}, {"GetNextSigCond", 3},
    {"InputSigCond32", 4}, {"OutputSigCond32", 5}, {"ParseSigCond", 6},
};

static uint16_t x87Control(void) {
  uint16_t control;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  return control;
}
static void setX87Control(uint16_t control) { __asm__ __volatile__("fldcw %0" : : "m"(control)); }

static uint32_t floatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static DWORD WINAPI threadBody(LPVOID parameter) {
  (void)parameter;
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path\\to\\KVRSig.dll\n", argv[0]);
    return 2;
  }
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s", argv[1]);
  for (char *p = path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }

  /* A host that runs the x87 at 64 bits and has flags pending. */
  setX87Control((uint16_t)(x87Control() | 0x0300));
  feraiseexcept(FE_INEXACT | FE_DIVBYZERO);
  CHECK(fetestexcept(FE_INEXACT | FE_DIVBYZERO) != 0);

  HMODULE library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, GetLastError());
    return 1;
  }
  CHECK((x87Control() & 0x0300) == 0x0200); /* 53-bit significand */
  CHECK(fetestexcept(FE_ALL_EXCEPT) == 0);

  char loadedName[MAX_PATH];
  DWORD nameLength = GetModuleFileNameA(library, loadedName, sizeof loadedName);
  CHECK(nameLength >= 10 && _stricmp(loadedName + nameLength - 10, "KVRSig.dll") == 0);

  FARPROC byName[6];
  for (int i = 0; i < 6; ++i) {
    byName[i] = GetProcAddress(library, kExports[i].name);
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(kExports[i].ordinal));
    if (byName[i] == NULL || byOrdinal != byName[i]) {
      fprintf(stderr, "%s: by name %#llx, by ordinal %u %#llx\n", kExports[i].name,
              (unsigned long long)(uintptr_t)byName[i], kExports[i].ordinal,
              (unsigned long long)(uintptr_t)byOrdinal);
      ++failures;
    }
  }
  CHECK(GetProcAddress(library, MAKEINTRESOURCEA(7)) == NULL);
  CHECK(GetProcAddress(library, "DllMain") == NULL);
  CHECK(GetProcAddress(library, "MarkGood") == NULL);

  /* Threads starting and ending notify the DLL, which lets them be. */
  HANDLE thread = CreateThread(NULL, 0, threadBody, NULL, 0, NULL);
  CHECK(thread != NULL);
  if (thread != NULL) {
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CloseHandle(thread);
  }

  /* Called through the ordinals alone, as a host bound by ordinal calls them. */
  EnumerateFn getNext = (EnumerateFn)(void (*)(void))GetProcAddress(library, MAKEINTRESOURCEA(3));
  InputFn input = (InputFn)(void (*)(void))GetProcAddress(library, MAKEINTRESOURCEA(4));
  OutputFn output = (OutputFn)(void (*)(void))GetProcAddress(library, MAKEINTRESOURCEA(5));
  if (getNext != NULL && input != NULL && output != NULL) {
    char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    /* The position is 0 after loading: the first step lands on row 1. */
    CHECK(getNext(code, &codeLen, desc, &descLen) == SC_OK);
    CHECK(strcmp(code, "12BN") == 0 && codeLen == 4);

    float value = 0.0f;
    uint16_t quality = 0x1200;
    input(SIGCOND_12AL, 0.0f, 100.0f, 2048, &value, 0, &quality);
    CHECK(floatBits(value) == 0x42480C81u && quality == 0x12C0); /* 50.0122108 */
    input(SIGCOND_12AL, 0.0f, 100.0f, 5000, &value, 0, &quality);
    CHECK(floatBits(value) == 0x42F43343u && quality == 0x1256); /* 122.100121 */
    int32_t raw = 0;
    output(SIGCOND_12AL, 0.0f, 100.0f, 75.0f, &raw, 0, &quality);
    CHECK(raw == 3071 && quality == 0x12D6);
  }

  CHECK(FreeLibrary(library));
  return CHECK_RESULT();
}
