// consumer.cpp - a C++ host built against an installed KVRSig: the header
// included from C++, all six functions called, the catalogue walked to its
// end and the "12AL" point converted both ways.
//
//   consumer-cxx [expected-library-directory]
#include <kvrsig.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace {

// The real directory of the loaded library (/lib may be a link to /usr/lib).
std::string realDirectory(const char *path, bool stripFileName) {
#if defined(__linux__)
  char resolved[4096];
  if (realpath(path, resolved) == nullptr) return {};
  std::string result = resolved;
  return stripFileName ? result.substr(0, result.rfind('/')) : result;
#else
  (void)stripFileName;
  return path;
#endif
}

std::string loadedFromDirectory() {
#if defined(__linux__)
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&OutputSigCond32), &info) != 0 && info.dli_fname != nullptr) {
    return realDirectory(info.dli_fname, true);
  }
#endif
  return {};
}

// One row as the enumeration hands it out.
struct Row {
  std::string code;
  std::string description;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    const std::string expected = realDirectory(argv[1], false);
    const std::string actual = loadedFromDirectory();
    std::printf("library directory: %s\n", actual.c_str());
    CHECK(actual == expected);
  }

  std::vector<Row> rows;
  std::array<char, SIGCOND_CODE_CAPACITY> code{};
  std::array<char, SIGCOND_DESC_CAPACITY> desc{};
  auto next = [&](bool first) {
    uint32_t codeLen = code.size(), descLen = desc.size();
    const int32_t rc = first ? GetFirstSigCond(code.data(), &codeLen, desc.data(), &descLen)
                             : GetNextSigCond(code.data(), &codeLen, desc.data(), &descLen);
    if (rc == SC_OK) rows.push_back({std::string(code.data(), codeLen), std::string(desc.data(), descLen)});
    return rc;
  };
  int32_t rc = next(true);
  while (rc == SC_OK) rc = next(false);
  CHECK(rc == SC_NO_MORE);
  CHECK(rows.size() == SIGCOND_COUNT);
  if (rows.size() == SIGCOND_COUNT) {
    CHECK(rows[SIGCOND_LIN].code == "Lin");
    CHECK(rows[SIGCOND_12CL].description == "12 Bit Clamp");
  }

  // Every code parses back to its own row; display gives the same texts.
  for (SigCondType row = 0; row < rows.size(); ++row) {
    SigCondType parsed = SIGCOND_COUNT;
    CHECK(ParseSigCond(rows[row].code.c_str(), &parsed) == SC_OK && parsed == row);
    uint32_t codeLen = code.size(), descLen = desc.size();
    CHECK(DisplaySigCond(row, code.data(), &codeLen, desc.data(), &descLen) == SC_OK);
    CHECK(std::string_view(desc.data(), descLen) == rows[row].description);
  }

  float value = 0.0f;
  uint16_t quality = 0;
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 2048u, &value, 0u, &quality);
  CHECK(value == 50.012210845947266f);
  CHECK(quality == KVRSIG_QUALITY_GOOD);

  int32_t raw = 0;
  OutputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 75.0f, &raw, 0u, &quality);
  CHECK(raw == 3071);

  return CHECK_RESULT(argv[0]);
}
