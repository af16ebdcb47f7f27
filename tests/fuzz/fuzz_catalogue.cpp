// fuzz_catalogue.cpp - GetFirstSigCond, GetNextSigCond and DisplaySigCond in
// any order, with any capacities and indices. Each buffer is allocated with
// exactly its stated capacity (so AddressSanitizer sees any byte written
// past it) and filled with a pattern: on failure nothing at all may change,
// on success the text, its NUL and its length, and nothing behind the NUL.
// The enumeration position is followed by a model of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

constexpr uint8_t kPattern = 0xA5;
constexpr uint32_t kAllocationLimit = 48;  // more than any text needs

// Capacities worth trying: every small one, and the far ends of the range.
uint32_t Capacity(uint8_t selector) {
  switch (selector) {
    case 250: return 0xFFFFFFFFu;
    case 251: return 0x80000000u;
    case 252: return 0x7FFFFFFFu;
    case 253: return 1000u;
    default: return selector % 64u;
  }
}

struct Buffer {
  explicit Buffer(uint32_t capacity)
      : size(capacity < kAllocationLimit ? capacity : kAllocationLimit),
        bytes(new uint8_t[size == 0 ? 1 : size]) {
    std::memset(bytes.get(), kPattern, size);
  }
  char* data() { return reinterpret_cast<char*>(bytes.get()); }
  bool Untouched(size_t from) const {
    for (size_t i = from; i < size; ++i) {
      if (bytes[i] != kPattern) return false;
    }
    return true;
  }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

void CheckRow(int32_t rc, int64_t row, uint32_t codeCap, uint32_t descCap, Buffer& code,
              Buffer& desc, uint32_t codeLen, uint32_t descLen) {
  const auto& rows = kvrsig_fuzz::Rows();
  if (row < 0 || row >= static_cast<int64_t>(rows.size())) {
    FUZZ_CHECK(rc == SC_NO_MORE);
  } else {
    const auto& r = rows[static_cast<size_t>(row)];
    const bool fits = codeCap >= r.code.size() + 1 && descCap >= r.description.size() + 1;
    FUZZ_CHECK(rc == (fits ? SC_OK : SC_BUFFER_TOO_SMALL));
    if (fits) {
      FUZZ_CHECK(codeLen == r.code.size() && descLen == r.description.size());
      FUZZ_CHECK(std::memcmp(code.data(), r.code.c_str(), r.code.size() + 1) == 0);
      FUZZ_CHECK(std::memcmp(desc.data(), r.description.c_str(), r.description.size() + 1) == 0);
      FUZZ_CHECK(code.Untouched(r.code.size() + 1));
      FUZZ_CHECK(desc.Untouched(r.description.size() + 1));
      return;
    }
  }
  // Nothing written: not the buffers, not the lengths.
  FUZZ_CHECK(codeLen == codeCap && descLen == descCap);
  FUZZ_CHECK(code.Untouched(0) && desc.Untouched(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrsig_fuzz::Reader in(data, size);
  // Start from a known position: row 0.
  {
    char code[8], desc[40];
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    FUZZ_CHECK(GetFirstSigCond(code, &codeLen, desc, &descLen) == SC_OK);
  }
  int64_t cursor = 0;
  for (int op = 0; op < 64 && !in.Done(); ++op) {
    const uint8_t kind = in.Byte();
    const uint32_t codeCap = Capacity(in.Byte());
    const uint32_t descCap = Capacity(in.Byte());
    Buffer code(codeCap), desc(descCap);
    uint32_t codeLen = codeCap, descLen = descCap;
    switch (kind % 4) {
      case 0: {
        const int32_t rc = GetFirstSigCond(code.data(), &codeLen, desc.data(), &descLen);
        cursor = 0;
        CheckRow(rc, cursor, codeCap, descCap, code, desc, codeLen, descLen);
        break;
      }
      case 1:
      case 2: {  // the enumeration moves before anything is checked
        const int32_t rc = GetNextSigCond(code.data(), &codeLen, desc.data(), &descLen);
        ++cursor;
        CheckRow(rc, cursor, codeCap, descCap, code, desc, codeLen, descLen);
        break;
      }
      default: {
        uint32_t type = in.U32();
        if ((type & 0x80000000u) == 0) type %= 24;  // mostly rows, some just past
        const int32_t rc = DisplaySigCond(type, code.data(), &codeLen, desc.data(), &descLen);
        CheckRow(rc, type, codeCap, descCap, code, desc, codeLen, descLen);
        break;
      }
    }
  }
  return 0;
}
