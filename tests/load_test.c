/*
 * load_test.c - what loading the library does, seen from a fresh process
 * that has not linked it: the loading thread's pending floating-point flags
 * are cleared, on x86 its x87 unit computes in double precision, and the
 * enumeration position starts at 0, so a first GetNextSigCond returns row 1.
 */
#include <dlfcn.h>
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "kvrsig.h"

typedef int32_t (*EnumerateFn)(char *, uint32_t *, char *, uint32_t *);

#if defined(__i386__) || defined(__x86_64__)
static uint16_t x87Control(void) {
  uint16_t control;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  return control;
}
static void setX87Control(uint16_t control) { __asm__ __volatile__("fldcw %0" : : "m"(control)); }
#endif

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libkvrsig.so\n", argv[0]);
    return 2;
  }
#if defined(__i386__) || defined(__x86_64__)
  setX87Control((uint16_t)(x87Control() | 0x0300)); /* 64-bit significand */
#endif
  feraiseexcept(FE_INEXACT | FE_DIVBYZERO);
  CHECK(fetestexcept(FE_INEXACT | FE_DIVBYZERO) != 0);

  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  CHECK(fetestexcept(FE_ALL_EXCEPT) == 0);
#if defined(__i386__) || defined(__x86_64__)
  CHECK((x87Control() & 0x0300) == 0x0200);
#endif

  EnumerateFn getNext;
  *(void **)&getNext = dlsym(library, "GetNextSigCond");
  CHECK(getNext != NULL);
  if (getNext != NULL) {
    char code[5], desc[34];
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    CHECK(getNext(code, &codeLen, desc, &descLen) == SC_OK);
    CHECK(strcmp(code, "12BN") == 0);
    CHECK(strcmp(desc, "12 Bit Binary with No Alarming") == 0);
  }
  dlclose(library);
  return CHECK_RESULT();
}
