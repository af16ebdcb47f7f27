// The end of the enumeration is for good: 2^32 + 64 calls of GetNextSigCond
// past the last row all return SC_NO_MORE and write nothing, where a position
// that simply counted on would come round to row 0 and hand out the catalogue
// again. GetFirstSigCond still starts it over.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvrsig.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  char code[SIGCOND_CODE_CAPACITY];
  char desc[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code, descLen = sizeof desc;
  Check(GetFirstSigCond(code, &codeLen, desc, &descLen) == SC_OK, "GetFirstSigCond returns row 0");
  for (SigCondType row = 1; row < SIGCOND_COUNT; ++row) {
    codeLen = sizeof code, descLen = sizeof desc;
    Check(GetNextSigCond(code, &codeLen, desc, &descLen) == SC_OK, "rows 1 to 20 are returned");
  }

  // Past the end: nothing may be written, not the buffers, not the lengths.
  std::memset(code, '#', sizeof code);
  std::memset(desc, '#', sizeof desc);
  codeLen = sizeof code, descLen = sizeof desc;
  const uint64_t calls = (uint64_t{1} << 32) + 64;
  uint64_t notNoMore = 0, firstBad = 0;
  for (uint64_t i = 0; i < calls; ++i) {
    if (GetNextSigCond(code, &codeLen, desc, &descLen) != SC_NO_MORE && notNoMore++ == 0) firstBad = i;
  }
  if (notNoMore != 0) {
    std::printf("%llu of %llu calls past the end did not return SC_NO_MORE, the first at call %llu\n",
                static_cast<unsigned long long>(notNoMore), static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(firstBad));
  }
  Check(notNoMore == 0, "every call past the end returns SC_NO_MORE");
  bool untouched = codeLen == sizeof code && descLen == sizeof desc;
  for (char c : code) untouched = untouched && c == '#';
  for (char c : desc) untouched = untouched && c == '#';
  Check(untouched, "calls past the end write nothing");

  // GetFirstSigCond brings it back; the next row is 1.
  codeLen = sizeof code, descLen = sizeof desc;
  Check(GetFirstSigCond(code, &codeLen, desc, &descLen) == SC_OK && std::strcmp(code, "None") == 0,
        "GetFirstSigCond returns row 0 again");
  codeLen = sizeof code, descLen = sizeof desc;
  Check(GetNextSigCond(code, &codeLen, desc, &descLen) == SC_OK && std::strcmp(code, "12BN") == 0,
        "the next call returns row 1");

  if (failures == 0) std::printf("%llu calls past the end: SC_NO_MORE every time\n",
                                 static_cast<unsigned long long>(calls));
  return failures == 0 ? 0 : 1;
}
