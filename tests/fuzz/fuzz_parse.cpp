// fuzz_parse.cpp - ParseSigCond on arbitrary bytes (up to the first NUL):
// the type is always written; it is a row exactly when the text equals
// that row's code with ASCII letters compared without case, and the empty
// text is "None"; otherwise it is 21 with SC_UNKNOWN_CODE.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

bool SameAscii(const std::string& text, const std::string& code) {
  if (text.size() != code.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(code[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const auto& rows = kvrsig_fuzz::Rows();

  SigCondType want = SIGCOND_COUNT;
  if (text.empty()) {
    want = SIGCOND_NONE;
  } else {
    for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
      if (SameAscii(text, rows[type].code)) {
        want = type;
        break;
      }
    }
  }

  SigCondType got = 0xDEADBEEFu;
  const int32_t rc = ParseSigCond(text.c_str(), &got);
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(rc == (want == SIGCOND_COUNT ? SC_UNKNOWN_CODE : SC_OK));
  return 0;
}
