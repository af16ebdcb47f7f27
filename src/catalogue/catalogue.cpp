// catalogue.cpp - the fixed table of conditioning types and the four
// functions through which a host learns it.
//
// A row's index is the type number hosts store with their points, and its
// code the name they configure it by: neither order nor spelling may change.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <cstddef>
#include <string_view>

#include "kvrsig.h"

namespace kvrsig {
namespace {

struct SigCondRow {
  std::string_view code;         // at most 4 characters
  std::string_view description;  // at most 33 characters
};

constexpr SigCondRow kSigCondTable[] = {
    {"None", "No Signal Conditioning"},             //  0
    {"12BN", "12 Bit Binary with No Alarming"},     //  1
    {"12AL", "12 Bit Binary with Alarming"},        //  2
    {"15BN", "15 Bit Binary with No Alarming"},     //  3
    {"15AL", "15 Bit Binary with Alarming"},        //  4
    {"Lin", "Linear Signal Conditioning"},          //  5
    {"3BCD", "3 Digit Binary Coded Decimal"},       //  6
    {"4BCD", "4 Digit Binary Coded Decimal"},       //  7
    {"13BN", "13 Bit Binary with No Alarming"},     //  8
    {"13AL", "13 Bit Binary with Alarming"},        //  9
    {"8BN", "8 Bit Binary with No Alarming"},       // 10
    {"8AL", "8 Bit Binary with Alarming"},          // 11
    {"LVZ", "Live Zero"},                           // 12
    {"LZ12", "Live Zero 12 Bit Binary"},            // 13
    {"LZ15", "Live Zero 15 Bit Binary"},            // 14
    {"SQR", "Square Root "},                        // 15 (the trailing space is part of it)
    {"SQ12", "Square Root 12 Bit Binary"},          // 16
    {"SQ15", "Square Root 15 Bit Binary"},          // 17
    {"REG", "0 - 9999 Binary"},                     // 18
    {"15RN", "15 Bit Binary with Range Checking"},  // 19
    {"12CL", "12 Bit Clamp"},                       // 20
};

static_assert(std::size(kSigCondTable) == SIGCOND_COUNT);

constexpr bool FitsCapacities() {
  for (const SigCondRow& row : kSigCondTable) {
    if (row.code.size() + 1 > SIGCOND_CODE_CAPACITY) return false;
    if (row.description.size() + 1 > SIGCOND_DESC_CAPACITY) return false;
  }
  return true;
}
static_assert(FitsCapacities(), "the documented buffer sizes must always suffice");

// The enumeration position, one for the whole process. Hosts serialize their
// enumerations; the atomic only keeps concurrent misuse from being a data race.
std::atomic<uint32_t> g_cursor{0};

// Copies code and description of a row, or nothing at all when either buffer
// is too small (the length needed is not reported).
int32_t ReturnRow(const SigCondRow& row, char* codeBuf, uint32_t* codeLen, char* descBuf,
                  uint32_t* descLen) {
  const auto codeSize = static_cast<uint32_t>(row.code.size());
  const auto descSize = static_cast<uint32_t>(row.description.size());
  if (*codeLen < codeSize + 1) return SC_BUFFER_TOO_SMALL;
  if (*descLen < descSize + 1) return SC_BUFFER_TOO_SMALL;
  std::memcpy(codeBuf, row.code.data(), codeSize);
  codeBuf[codeSize] = '\0';
  *codeLen = codeSize;
  std::memcpy(descBuf, row.description.data(), descSize);
  descBuf[descSize] = '\0';
  *descLen = descSize;
  return SC_OK;
}

constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// A code as one word: its bytes with A-Z lowered, first byte lowest, zero
// after the end. Two texts of at most 4 bytes are equal ignoring ASCII case
// exactly when their keys are equal, since no byte but NUL lowers to 0.
constexpr uint32_t KeyOf(std::string_view code) {
  uint32_t key = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    key |= uint32_t{AsciiLower(static_cast<unsigned char>(code[i]))} << (8 * i);
  }
  return key;
}

constexpr auto kCodeKeys = [] {
  std::array<uint32_t, SIGCOND_COUNT> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = KeyOf(kSigCondTable[i].code);
  return keys;
}();

// The key of a NUL-terminated text, or kNoCode when it is longer than any
// code; reads no further than the fifth byte.
constexpr uint32_t kNoCode = 0xFFFFFFFFu;  // no code has it: codes are ASCII
uint32_t KeyOfText(const char* text) {
  uint32_t key = 0;
  for (unsigned i = 0; text[i] != '\0'; ++i) {
    if (i == 4) return kNoCode;
    key |= uint32_t{AsciiLower(static_cast<unsigned char>(text[i]))} << (8 * i);
  }
  return key;
}

}  // namespace
}  // namespace kvrsig

using kvrsig::kSigCondTable;

extern "C" KVRSIG_API int32_t KVRSIG_CALL GetFirstSigCond(char* codeBuf, uint32_t* codeLen,
                                                         char* descBuf, uint32_t* descLen) {
  kvrsig::g_cursor.store(0, std::memory_order_relaxed);
  return kvrsig::ReturnRow(kSigCondTable[0], codeBuf, codeLen, descBuf, descLen);
}

// The position moves before anything is checked, so a row that did not fit
// is skipped. Once past the last row it stays one past it: a host that keeps
// calling would otherwise bring a 32-bit position round to row 0 after 2^32
// calls and be handed the catalogue again.
extern "C" KVRSIG_API int32_t KVRSIG_CALL GetNextSigCond(char* codeBuf, uint32_t* codeLen,
                                                        char* descBuf, uint32_t* descLen) {
  // A plain read and write of the position, as relaxed atomics: no locked
  // instruction, and a host's concurrent misuse is still no data race. The
  // position is never above SIGCOND_COUNT, so the increment cannot wrap.
  const uint32_t at = kvrsig::g_cursor.load(std::memory_order_relaxed);
  const uint32_t row = at < SIGCOND_COUNT ? at + 1 : SIGCOND_COUNT;
  kvrsig::g_cursor.store(row, std::memory_order_relaxed);
  if (row >= SIGCOND_COUNT) return SC_NO_MORE;
  return kvrsig::ReturnRow(kSigCondTable[row], codeBuf, codeLen, descBuf, descLen);
}

extern "C" KVRSIG_API int32_t KVRSIG_CALL ParseSigCond(const char* codeText,
                                                      SigCondType* typeOut) {
  const uint32_t key = kvrsig::KeyOfText(codeText);
  if (key == 0) {  // the empty code stands for "None"
    *typeOut = SIGCOND_NONE;
    return SC_OK;
  }
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    if (kvrsig::kCodeKeys[type] == key) {
      *typeOut = type;
      return SC_OK;
    }
  }
  *typeOut = SIGCOND_COUNT;
  return SC_UNKNOWN_CODE;
}

extern "C" KVRSIG_API int32_t KVRSIG_CALL DisplaySigCond(SigCondType type, char* codeBuf,
                                                        uint32_t* codeLen, char* descBuf,
                                                        uint32_t* descLen) {
  if (type >= SIGCOND_COUNT) return SC_NO_MORE;
  return kvrsig::ReturnRow(kSigCondTable[type], codeBuf, codeLen, descBuf, descLen);
}
