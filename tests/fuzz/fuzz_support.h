// fuzz_support.h - reading fuzz input as fixed little-endian fields, and the
// catalogue's texts as the library itself reports them.
#ifndef KVRSIG_TESTS_FUZZ_SUPPORT_H
#define KVRSIG_TESTS_FUZZ_SUPPORT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvrsig.h"

namespace kvrsig_fuzz {

// Consumes fields from the front of the input; missing bytes read as zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::kvrsig_fuzz::Fail(#condition); \
  } while (0)

struct Row {
  std::string code, description;
};

// The 21 rows, read once through DisplaySigCond with room to spare.
inline const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> all;
    for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
      char code[64], desc[64];
      uint32_t codeLen = sizeof code, descLen = sizeof desc;
      if (DisplaySigCond(type, code, &codeLen, desc, &descLen) != SC_OK) Fail("DisplaySigCond");
      all.push_back({std::string(code, codeLen), std::string(desc, descLen)});
    }
    return all;
  }();
  return rows;
}

}  // namespace kvrsig_fuzz

#endif  // KVRSIG_TESTS_FUZZ_SUPPORT_H
