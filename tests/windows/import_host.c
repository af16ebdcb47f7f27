/*
 * import_host.c - a host bound to KVRSig.dll at load time through an import
 * library, as a host built with Microsoft's tools is: KVRSig.lib (linked by
 * lld-link, or by mingw's ld) or KVRSig.dll.a. It converts the README's
 * "12AL" point both ways and looks the type up and back, and prints what it
 * got; the exit status is the number of failed checks.
 *
 * Built with KVRSIG_HOST_NO_CRT it needs no C runtime at all (there is none
 * of Microsoft's on this machine): its own entry point, output through
 * kernel32's WriteFile, and ExitProcess at the end. Without it, an ordinary
 * main() under mingw's runtime.
 */
#include <stdint.h>

#include "kvrsig.h"

#define WINAPI __stdcall
__declspec(dllimport) void *WINAPI GetStdHandle(unsigned long handle);
__declspec(dllimport) int WINAPI WriteFile(void *file, const void *buffer, unsigned long length,
                                           unsigned long *written, void *overlapped);
__declspec(dllimport) void WINAPI ExitProcess(unsigned int code);

static void put(const char *text) {
  unsigned long length = 0;
  unsigned long written;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle((unsigned long)-11 /* STD_OUTPUT_HANDLE */), text, length, &written, 0);
}

static void putHex(uint32_t value, int digits) {
  char text[11] = "0x";
  int i;
  for (i = 0; i < digits; ++i) {
    text[2 + i] = "0123456789ABCDEF"[(value >> (4 * (digits - 1 - i))) & 0xFu];
  }
  text[2 + digits] = '\0';
  put(text);
}

static int failures = 0;
static void check(int ok, const char *what) {
  if (!ok) {
    put("FAILED: ");
    put(what);
    put("\r\n");
    ++failures;
  }
}

static int textIs(const char *text, const char *expected) {
  while (*text != '\0' && *text == *expected) {
    ++text;
    ++expected;
  }
  return *text == *expected;
}

static int run(void) {
  union {
    float value;
    uint32_t bits;
  } engineering;
  uint16_t quality = 0;
  int32_t raw = 0;
  SigCondType type = 99;
  char code[SIGCOND_CODE_CAPACITY];
  char description[SIGCOND_DESC_CAPACITY];
  uint32_t codeLength = sizeof code;
  uint32_t descriptionLength = sizeof description;

  engineering.bits = 0;
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 2048u, &engineering.value, 0u, &quality);
  put("12AL 0..100 raw 2048 -> float bits ");
  putHex(engineering.bits, 8);
  put(" quality ");
  putHex(quality, 4);
  put("\r\n");
  check(engineering.bits == 0x42480C81u, "raw 2048 reads 50.01221 (0x42480C81)");
  check(quality == 0x00C0u, "raw 2048 is good quality");

  quality = 0;
  OutputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 75.0f, &raw, 0u, &quality);
  put("12AL 0..100 75.0 -> raw ");
  putHex((uint32_t)raw, 8);
  put("\r\n");
  check(raw == 3071, "75.0 writes 3071");
  check(quality == 0x00C0u, "the write is good quality");

  check(ParseSigCond("12al", &type) == SC_OK && type == SIGCOND_12AL, "ParseSigCond(\"12al\") is 2");
  check(DisplaySigCond(SIGCOND_12AL, code, &codeLength, description, &descriptionLength) == SC_OK &&
            textIs(code, "12AL") && textIs(description, "12 Bit Binary with Alarming"),
        "DisplaySigCond(2) is 12AL");
  codeLength = sizeof code;
  descriptionLength = sizeof description;
  check(GetFirstSigCond(code, &codeLength, description, &descriptionLength) == SC_OK &&
            textIs(code, "None"),
        "GetFirstSigCond is None");
  codeLength = sizeof code;
  descriptionLength = sizeof description;
  check(GetNextSigCond(code, &codeLength, description, &descriptionLength) == SC_OK &&
            textIs(code, "12BN"),
        "GetNextSigCond is 12BN");

  put(failures == 0 ? "all checks passed\r\n" : "some checks failed\r\n");
  return failures;
}

#ifdef KVRSIG_HOST_NO_CRT
/* The MSVC ABI marks every object that uses floating point with this. */
int _fltused = 0;

void HostEntry(void) { ExitProcess((unsigned int)run()); }
#else
int main(void) { return run(); }
#endif
