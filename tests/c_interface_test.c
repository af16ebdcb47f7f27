/*
 * c_interface_test.c - the public header as a C99 host sees it: it compiles
 * as C, and all six functions link and answer through it.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "kvrsig.h"

/* Walks the catalogue from first row to last, then parses, displays and converts in both
   directions, reusing one set of variables. The quality word is carried from call to call, so each
   expected value depends on the one before it and the calls must keep their order. */
int main(void) {
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code, descLen = sizeof desc;
  int rows = 0;

  CHECK(GetFirstSigCond(code, &codeLen, desc, &descLen) == SC_OK);
  CHECK(strcmp(code, "None") == 0 && codeLen == 4 && descLen == 22);
  for (;;) {
    /* A successful call replaces each capacity with the text's length. Left at 4 after "None",
       codeLen would be too small for "12BN" and its NUL. */
    codeLen = sizeof code;
    descLen = sizeof desc;
    if (GetNextSigCond(code, &codeLen, desc, &descLen) != SC_OK) break;
    ++rows;
  }
  CHECK(rows == 20);
  /* The call that ended the loop wrote nothing, so the last row is still in the buffer. */
  CHECK(strcmp(code, "12CL") == 0);

  SigCondType type = 0;
  CHECK(ParseSigCond("12al", &type) == SC_OK && type == SIGCOND_12AL);
  CHECK(ParseSigCond("12ALX", &type) == SC_UNKNOWN_CODE && type == SIGCOND_COUNT);

  codeLen = sizeof code;
  descLen = sizeof desc;
  CHECK(DisplaySigCond(SIGCOND_SQR, code, &codeLen, desc, &descLen) == SC_OK);
  CHECK(strcmp(desc, "Square Root ") == 0 && descLen == 12);
  CHECK(DisplaySigCond(21, code, &codeLen, desc, &descLen) == SC_NO_MORE);

  float value = 0.0f;
  uint16_t quality = 0x1200;
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 2048u, &value, 0u, &quality);
  CHECK(value == (float)50.012210845947266 && quality == 0x12C0); /* cast: x87 math may keep a literal wider */
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 5000u, &value, 0u, &quality);
  CHECK(value == (float)122.1001205444336 && quality == 0x1256);

  int32_t raw = 0;
  OutputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 75.0f, &raw, 0u, &quality);
  /* Good adds 0xC0 to the 0x56 left by the alarm above, giving 0xD6. */
  CHECK(raw == 3071 && quality == 0x12D6);
  OutputSigCond32(SIGCOND_LIN, 0.0f, 100.0f, 0.0f, &raw, RAW_SIGNED, &quality);
  CHECK(raw == -32768);
  raw = 77;
  OutputSigCond32(99u, 0.0f, 100.0f, 1.0f, &raw, 0u, &quality);
  /* An unknown type leaves raw alone and reports through the quality word. */
  CHECK(raw == 77 && (quality & KVRSIG_QUALITY_MASK) == 0 &&
        (quality & 0x3C) == KVRSIG_QUALITY_CONFIG_ERROR);

  return CHECK_RESULT();
}
