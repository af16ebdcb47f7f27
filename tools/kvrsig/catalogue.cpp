// catalogue.cpp - the four catalogue functions, called as a host calls them.
#include "catalogue.h"

#include "kvrsig.h"

namespace kvrsig_tool {
namespace {

// Wraps the library's buffer-filling catalogue calls in rows that own their strings. Display asks
// for one index, while Enumerate walks the first/next pair and sets an error text unless exactly
// SIGCOND_COUNT rows and then SC_NO_MORE come back. ResolveType turns command-line text into a
// type index, and its refusal lists the codes that ValidCodes gathers by calling Display until it
// returns nothing.
std::optional<Row> Fetch(int32_t result, uint32_t index, const char* code, const char* description) {
  if (result != SC_OK) return std::nullopt;
  return Row{index, code, description};
}

std::string ValidCodes() {
  std::string codes;
  for (uint32_t type = 0;; ++type) {
    const auto row = Display(type);
    if (!row) break;
    if (!codes.empty()) codes += ' ';
    codes += row->code;
  }
  return codes;
}

}  // namespace

std::optional<Row> Display(uint32_t type) {
  char code[SIGCOND_CODE_CAPACITY];
  char description[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code;
  uint32_t descLen = sizeof description;
  const int32_t result = DisplaySigCond(type, code, &codeLen, description, &descLen);
  return Fetch(result, type, code, description);
}

std::vector<Row> Enumerate(std::string* error) {
  std::vector<Row> rows;
  char code[SIGCOND_CODE_CAPACITY];
  char description[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code;
  uint32_t descLen = sizeof description;
  int32_t result = GetFirstSigCond(code, &codeLen, description, &descLen);
  for (uint32_t index = 0; result == SC_OK; ++index) {
    rows.push_back(Row{index, code, description});
    // One row too many already proves the walk wrong, so a library that never reports the end
    // cannot loop here forever.
    if (rows.size() > SIGCOND_COUNT) break;
    // Both lengths go in by pointer, so they are set back to full capacity before each call.
    codeLen = sizeof code;
    descLen = sizeof description;
    result = GetNextSigCond(code, &codeLen, description, &descLen);
  }
  if (result != SC_NO_MORE || rows.size() != SIGCOND_COUNT) {
    *error = "the library's catalogue ended with result " + std::to_string(result) + " after " +
             std::to_string(rows.size()) + " rows, not with the end after " + std::to_string(SIGCOND_COUNT);
  }
  return rows;
}

Parsed<uint32_t> ResolveType(std::string_view text) {
  if (text.empty()) return {std::nullopt, "is empty (give a code such as 12AL, or an index 0 to 20)"};
  // Text of digits alone is taken as an index and never tried as a code.
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto index = ParseCount(text, SIGCOND_COUNT - 1);
    if (!index.value) return {std::nullopt, "is not a type index (0 to 20)"};
    return {static_cast<uint32_t>(*index.value), {}};
  }
  // A code never holds a NUL; text that does cannot name one.
  if (text.find('\0') == std::string_view::npos) {
    const std::string code(text);
    // Starting out of range means an SC_OK that left type untouched is refused too.
    SigCondType type = SIGCOND_COUNT;
    if (ParseSigCond(code.c_str(), &type) == SC_OK && type < SIGCOND_COUNT) {
      return {static_cast<uint32_t>(type), {}};
    }
  }
  return {std::nullopt, "is not a conditioning type (codes: " + ValidCodes() + "; or an index 0 to 20)"};
}

}  // namespace kvrsig_tool
