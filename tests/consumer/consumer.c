/*
 * consumer.c - a C99 host built against an installed KVRSig: all six
 * functions, on the catalogue and on one "12AL" point scaled 0 to 100.
 *
 *   consumer-c [expected-library-directory]
 *
 * With a directory, it also checks that the library it runs with was
 * loaded from there, and not from a build tree or another installation.
 */
#if defined(__linux__)
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kvrsig.h>

#include "check.h"

static int loadedFrom(const char *directory) {
#if defined(__linux__)
  /* A function's address as dladdr takes it; ISO C has no cast for this. */
  void (*function)(SigCondType, float, float, uint32_t, float *, uint32_t, uint16_t *) = InputSigCond32;
  void *address;
  Dl_info info;
  char loaded[4096], expected[4096];
  char *slash;
  memcpy(&address, &function, sizeof address);
  if (dladdr(address, &info) == 0 || info.dli_fname == NULL) return 0;
  printf("library: %s\n", info.dli_fname);
  /* Compared as real paths: /lib may be a link to /usr/lib. */
  if (realpath(info.dli_fname, loaded) == NULL || realpath(directory, expected) == NULL) return 0;
  slash = strrchr(loaded, '/');
  if (slash == NULL) return 0;
  *slash = '\0';
  return strcmp(loaded, expected) == 0;
#else
  (void)directory;
  return 1;
#endif
}

int main(int argc, char **argv) {
  char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code, descLen = sizeof desc;
  SigCondType type = 99;
  float value = -1.0f;
  int32_t raw = -1;
  uint16_t quality = 0x0000;

  if (argc > 1) CHECK(loadedFrom(argv[1]));

  CHECK(GetFirstSigCond(code, &codeLen, desc, &descLen) == SC_OK);
  CHECK(strcmp(code, "None") == 0 && codeLen == 4 && descLen == 22);
  codeLen = sizeof code;
  descLen = sizeof desc;
  CHECK(GetNextSigCond(code, &codeLen, desc, &descLen) == SC_OK);
  CHECK(strcmp(code, "12BN") == 0);

  codeLen = sizeof code;
  descLen = sizeof desc;
  CHECK(DisplaySigCond(SIGCOND_SQR, code, &codeLen, desc, &descLen) == SC_OK);
  CHECK(strcmp(desc, "Square Root ") == 0 && descLen == 12);
  CHECK(DisplaySigCond(SIGCOND_COUNT, code, &codeLen, desc, &descLen) == SC_NO_MORE);

  CHECK(ParseSigCond("12al", &type) == SC_OK && type == SIGCOND_12AL);
  CHECK(ParseSigCond("12B", &type) == SC_UNKNOWN_CODE && type == SIGCOND_COUNT);

  /* The point of the example: 2048 of 4095 counts on 0..100. */
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 2048, &value, 0, &quality);
  CHECK(value == 50.012210845947266f && quality == 0x00C0);
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 5000, &value, 0, &quality);
  CHECK(value == 122.1001205444336f && quality == 0x0056);

  quality = 0x1200;
  OutputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 75.0f, &raw, 0, &quality);
  CHECK(raw == 3071 && quality == 0x12C0);

  /* An unknown type: configuration error, result untouched. */
  OutputSigCond32(SIGCOND_COUNT, 0.0f, 100.0f, 75.0f, &raw, 0, &quality);
  CHECK(raw == 3071 && quality == 0x1204);

  return CHECK_RESULT(argv[0]);
}
