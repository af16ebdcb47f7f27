// The catalogue: enumeration with its one process-wide position, look-up by
// code and display by index, and the rule that nothing is written unless the
// call succeeds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "kvrsig.h"

namespace {

// The expected catalogue is held here as its own table, and the tests compare what First, Next and
// Display return with it, row by row. A row's place in the table is its type number, so the order
// matters as much as the spelling. Each call normally gets a fresh Buffers object, whose marker
// bytes and lengths show afterwards whether the call wrote one row exactly or nothing. First and
// Next share one position inside the library that outlives a test, so a test that relies on it
// calls First before Next.
struct Row {
  const char* code;
  const char* description;
};

// The catalogue as hosts have it configured: order and spelling are fixed.
constexpr Row kRows[SIGCOND_COUNT] = {
    {"None", "No Signal Conditioning"},
    {"12BN", "12 Bit Binary with No Alarming"},
    {"12AL", "12 Bit Binary with Alarming"},
    {"15BN", "15 Bit Binary with No Alarming"},
    {"15AL", "15 Bit Binary with Alarming"},
    {"Lin", "Linear Signal Conditioning"},
    {"3BCD", "3 Digit Binary Coded Decimal"},
    {"4BCD", "4 Digit Binary Coded Decimal"},
    {"13BN", "13 Bit Binary with No Alarming"},
    {"13AL", "13 Bit Binary with Alarming"},
    {"8BN", "8 Bit Binary with No Alarming"},
    {"8AL", "8 Bit Binary with Alarming"},
    {"LVZ", "Live Zero"},
    {"LZ12", "Live Zero 12 Bit Binary"},
    {"LZ15", "Live Zero 15 Bit Binary"},
    {"SQR", "Square Root "},
    {"SQ12", "Square Root 12 Bit Binary"},
    {"SQ15", "Square Root 15 Bit Binary"},
    {"REG", "0 - 9999 Binary"},
    {"15RN", "15 Bit Binary with Range Checking"},
    {"12CL", "12 Bit Clamp"},
};

// Buffers pre-filled with a marker byte, to see exactly what a call wrote.
struct Buffers {
  // The arrays are larger than the default capacities, so a write past the stated capacity lands
  // on marker bytes and is seen. They also leave room for the look one byte behind the NUL in
  // ExpectRow.
  char code[16];
  char desc[48];
  uint32_t codeLen;
  uint32_t descLen;

  // The defaults just fit the longest texts: a 4-character code and the 33 characters of "15 Bit
  // Binary with Range Checking", each with its NUL.
  explicit Buffers(uint32_t codeCapacity = 5, uint32_t descCapacity = 34)
      : codeLen(codeCapacity), descLen(descCapacity) {
    std::memset(code, '#', sizeof code);
    std::memset(desc, '#', sizeof desc);
  }
  // The lengths must still hold the capacities passed in: a refused call does not report the size
  // it needed.
  bool Untouched(uint32_t codeCapacity, uint32_t descCapacity) const {
    for (char c : code) if (c != '#') return false;
    for (char c : desc) if (c != '#') return false;
    return codeLen == codeCapacity && descLen == descCapacity;
  }
  // Needs a type below SIGCOND_COUNT and a buffer used for one call, since leftovers of a longer
  // text would break the marker checks at the end.
  void ExpectRow(SigCondType type) const {
    SCOPED_TRACE("row " + std::to_string(type));
    EXPECT_STREQ(kRows[type].code, code);
    EXPECT_STREQ(kRows[type].description, desc);
    EXPECT_EQ(std::strlen(kRows[type].code), codeLen);
    EXPECT_EQ(std::strlen(kRows[type].description), descLen);
    // Bytes behind the copied NUL are left as they were.
    EXPECT_EQ('#', code[codeLen + 1]);
    EXPECT_EQ('#', desc[descLen + 1]);
  }
};

int32_t First(Buffers& b) { return GetFirstSigCond(b.code, &b.codeLen, b.desc, &b.descLen); }
int32_t Next(Buffers& b) { return GetNextSigCond(b.code, &b.codeLen, b.desc, &b.descLen); }
int32_t Display(SigCondType type, Buffers& b) {
  return DisplaySigCond(type, b.code, &b.codeLen, b.desc, &b.descLen);
}

TEST(Catalogue, EnumeratesAllRowsThenStaysAtTheEnd) {
  // The second round shows that First rewinds even after the enumeration has run off its end.
  for (int round = 0; round < 2; ++round) {
    Buffers first;
    ASSERT_EQ(SC_OK, First(first));
    first.ExpectRow(0);
    for (SigCondType type = 1; type < SIGCOND_COUNT; ++type) {
      Buffers b;
      ASSERT_EQ(SC_OK, Next(b));
      b.ExpectRow(type);
    }
    for (int past = 0; past < 3; ++past) {
      Buffers b;
      EXPECT_EQ(SC_NO_MORE, Next(b));
      EXPECT_TRUE(b.Untouched(5, 34));
    }
  }
  Buffers first, second;
  ASSERT_EQ(SC_OK, First(first));
  ASSERT_EQ(SC_OK, Next(second));
  second.ExpectRow(1);
}

TEST(Catalogue, FirstRowNeedsRoomForBothTextsAndTheirNul) {
  struct Case {
    uint32_t codeCapacity, descCapacity;
    int32_t result;
  };
  // Each capacity is one short in turn, then both fit exactly. The largest value must count as a
  // huge capacity; compared as a signed number it would be -1 and be refused.
  const Case cases[] = {
      {4, 34, SC_BUFFER_TOO_SMALL},  // "None" needs 5
      {5, 22, SC_BUFFER_TOO_SMALL},  // the description needs 23
      {0, 0, SC_BUFFER_TOO_SMALL},
      {5, 23, SC_OK},
      {0xFFFFFFFFu, 0xFFFFFFFFu, SC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codeCapacity) + "/" + std::to_string(c.descCapacity));
    Buffers b(c.codeCapacity, c.descCapacity);
    EXPECT_EQ(c.result, First(b));
    if (c.result == SC_OK) {
      b.ExpectRow(0);
    } else {
      EXPECT_TRUE(b.Untouched(c.codeCapacity, c.descCapacity));
    }
    // Whatever the outcome, the position is back at row 0.
    Buffers next;
    // Next returns row 1 even after a refused First, so the rewind does not depend on the texts
    // fitting.
    ASSERT_EQ(SC_OK, Next(next));
    next.ExpectRow(1);
  }
}

// A buffer whose capacity is too small is never touched, so it may be null.
TEST(Catalogue, BufferThatCannotHoldItsTextMayBeNull) {
  uint32_t codeLen = 0, descLen = 0;
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, GetFirstSigCond(nullptr, &codeLen, nullptr, &descLen));
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, DisplaySigCond(3, nullptr, &codeLen, nullptr, &descLen));
  char code[SIGCOND_CODE_CAPACITY];
  codeLen = sizeof code;
  // The code would fit, but the description does not, so the call as a whole is refused.
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, DisplaySigCond(3, code, &codeLen, nullptr, &descLen));
  // codeLen still holds a usable capacity while the code pointer is null. The call gets by because
  // the description's size is checked before either text is copied.
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, GetNextSigCond(nullptr, &codeLen, nullptr, &descLen));
  EXPECT_EQ(0u, descLen);
}

TEST(Catalogue, RowThatDidNotFitIsSkipped) {
  Buffers first;
  ASSERT_EQ(SC_OK, First(first));
  Buffers tooSmall(4, 34);
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, Next(tooSmall));  // row 1
  EXPECT_TRUE(tooSmall.Untouched(4, 34));
  Buffers b;
  // The refused call had already moved the position past row 1, so repeating Next with a larger
  // buffer cannot fetch it; only Display or a new enumeration can.
  ASSERT_EQ(SC_OK, Next(b));
  b.ExpectRow(2);
}

TEST(Catalogue, ExactCapacityIsEnough) {
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    const auto codeNeeds = static_cast<uint32_t>(std::strlen(kRows[type].code) + 1);
    const auto descNeeds = static_cast<uint32_t>(std::strlen(kRows[type].description) + 1);
    Buffers exact(codeNeeds, descNeeds);
    ASSERT_EQ(SC_OK, Display(type, exact));
    exact.ExpectRow(type);
    // One byte less than text plus NUL, first for the code and then for the description: either
    // shortage alone refuses the call and leaves both buffers as they were.
    Buffers shortCode(codeNeeds - 1, descNeeds);
    EXPECT_EQ(SC_BUFFER_TOO_SMALL, Display(type, shortCode));
    EXPECT_TRUE(shortCode.Untouched(codeNeeds - 1, descNeeds));
    Buffers shortDesc(codeNeeds, descNeeds - 1);
    EXPECT_EQ(SC_BUFFER_TOO_SMALL, Display(type, shortDesc));
    EXPECT_TRUE(shortDesc.Untouched(codeNeeds, descNeeds - 1));
  }
}

TEST(Catalogue, DisplayKeepsTheTrailingSpaceOfSquareRoot) {
  Buffers b(5, 13);
  ASSERT_EQ(SC_OK, Display(SIGCOND_SQR, b));
  EXPECT_STREQ("Square Root ", b.desc);
  EXPECT_EQ(12u, b.descLen);
  Buffers tooSmall(5, 12);
  EXPECT_EQ(SC_BUFFER_TOO_SMALL, Display(SIGCOND_SQR, tooSmall));
}

TEST(Catalogue, DisplayRefusesUnknownTypesAndLeavesThePosition) {
  Buffers first;
  ASSERT_EQ(SC_OK, First(first));
  // 21 is the first number past the table. The values with the top bit set would pass a signed
  // comparison as negative numbers.
  for (SigCondType type : {21u, 22u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    Buffers b;
    EXPECT_EQ(SC_NO_MORE, Display(type, b)) << type;
    EXPECT_TRUE(b.Untouched(5, 34));
  }
  Buffers last;
  ASSERT_EQ(SC_OK, Display(20, last));
  last.ExpectRow(20);
  // Neither the refused calls nor the successful display of row 20 moved the position that First
  // had set.
  Buffers next;
  ASSERT_EQ(SC_OK, Next(next));
  next.ExpectRow(1);
}

TEST(Catalogue, ParseFindsEveryCodeWithoutRegardToCase) {
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    std::string lower = kRows[type].code, upper = kRows[type].code;
    // tolower and toupper are undefined for negative values, which a plain char may hold, hence
    // the cast to unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {std::string(kRows[type].code), lower, upper}) {
      // 99 is no valid type and not the 21 written on failure, so a result left unwritten is
      // noticed.
      SigCondType found = 99;
      EXPECT_EQ(SC_OK, ParseSigCond(text.c_str(), &found)) << text;
      EXPECT_EQ(type, found) << text;
    }
  }
}

TEST(Catalogue, ParseTakesTheEmptyCodeAsNone) {
  SigCondType found = 99;
  EXPECT_EQ(SC_OK, ParseSigCond("", &found));
  EXPECT_EQ(SIGCOND_NONE, found);
}

// Blanks, prefixes, longer texts, descriptions and index numbers are all unknown codes. A failure
// also writes 21, SIGCOND_COUNT, so a caller who ignores the return value does not go on with an
// old type.
TEST(Catalogue, ParseComparesWholeStringsOnly) {
  const char* unknown[] = {
      "Lin ", " Lin", "12B", "12BNX", "No Signal Conditioning", "None\t", "SQR ",
      "12bn\n", "\xC3\x9F", "L\xC9N",  // non-ASCII bytes never fold
      "1", "21", "lin\x01"};
  for (const char* text : unknown) {
    SigCondType found = 99;
    EXPECT_EQ(SC_UNKNOWN_CODE, ParseSigCond(text, &found)) << text;
    EXPECT_EQ(21u, found) << text;
  }
}

TEST(Catalogue, ParseOfALongTextStopsAtTheFirstDifference) {
  // The first letter matches "Lin", "LVZ", "LZ12" and "LZ15", and the second matches none of them.
  std::string text(100000, 'L');
  SigCondType found = 99;
  EXPECT_EQ(SC_UNKNOWN_CODE, ParseSigCond(text.c_str(), &found));
  EXPECT_EQ(21u, found);
}

}  // namespace
