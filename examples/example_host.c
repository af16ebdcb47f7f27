/*
 * example_host.c - a minimal host: load KVRSig with dlopen, list the
 * catalogue, then read and write one point of type "12AL" scaled 0 to 100.
 *
 *   kvrsig-example-host [path/to/libkvrsig.so]
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "kvrsig.h"

#ifndef KVRSIG_DEFAULT_PATH
#define KVRSIG_DEFAULT_PATH "libkvrsig.so.1"
#endif

/* These signatures are matched to kvrsig.h by hand; the void * casts below hide a mismatch from
   the compiler, and calling through a wrong type is undefined. */
typedef int32_t (*EnumerateFn)(char *, uint32_t *, char *, uint32_t *);
typedef int32_t (*ParseFn)(const char *, SigCondType *);
typedef void (*InputFn)(SigCondType, float, float, uint32_t, float *, uint32_t, uint16_t *);
typedef void (*OutputFn)(SigCondType, float, float, float, int32_t *, uint32_t, uint16_t *);

/* Returns NULL instead of exiting, so main looks up all five names and one run reports every
   missing export. */
static void *resolve(void *library, const char *name) {
  void *symbol = dlsym(library, name);
  if (symbol == NULL) fprintf(stderr, "kvrsig-example-host: %s not exported\n", name);
  return symbol;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : KVRSIG_DEFAULT_PATH;
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "kvrsig-example-host: %s\n", dlerror());
    return 1;
  }

  EnumerateFn getFirst, getNext;
  ParseFn parse;
  InputFn input;
  OutputFn output;
  /* Function pointers travel through void * as POSIX dlsym requires. */
  *(void **)&getFirst = resolve(library, "GetFirstSigCond");
  *(void **)&getNext = resolve(library, "GetNextSigCond");
  *(void **)&parse = resolve(library, "ParseSigCond");
  *(void **)&input = resolve(library, "InputSigCond32");
  *(void **)&output = resolve(library, "OutputSigCond32");
  if (!getFirst || !getNext || !parse || !input || !output) return 1;

  char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code, descLen = sizeof desc;
  unsigned row = 0;
  printf("Conditioning types:\n");
  /* Only SC_NO_MORE ends the loop: a row that did not fit is skipped but still counted, which
     keeps row equal to the catalogue index. */
  for (int32_t rc = getFirst(code, &codeLen, desc, &descLen); rc != SC_NO_MORE;
       rc = getNext(code, &codeLen, desc, &descLen), ++row) {
    if (rc == SC_OK) printf("  %2u  %-4s  \"%s\"\n", row, code, desc);
    /* A successful call replaces the capacities with text lengths. After "None" codeLen is 4, too
       small for "12BN" and its NUL, which need 5. */
    codeLen = sizeof code;
    descLen = sizeof desc;
  }

  SigCondType type;
  if (parse("12AL", &type) != SC_OK) return 1;

  float value = 0.0f;
  uint16_t quality = 0x0000;
  /* Format 0 means an unsigned 16-bit raw word. */
  input(type, 0.0f, 100.0f, 2048, &value, 0, &quality);
  printf("\nRead  \"12AL\" 0..100, raw 2048   -> %.9g  (quality 0x%04X)\n", value, quality);

  int32_t raw = 0;
  /* Good is ORed into the same quality word, so substatus and limit bits left by the read carry
     over. */
  output(type, 0.0f, 100.0f, 75.0f, &raw, 0, &quality);
  printf("Write \"12AL\" 0..100, value 75.0 -> %d  (quality 0x%04X)\n", raw, quality);

  dlclose(library);
  return 0;
}
