// The tool's number rules: whole-string, range-checked parsing of raw words,
// engineering values and quality words, and exact printing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "text.h"

namespace {

using namespace kvrsig_tool;

// One row of the raw word table. A row with a word must parse to exactly those 32 bits; a row
// without one must be refused with a message that holds the error phrase.
struct RawCase {
  // Filled with __LINE__ in each row, so a failure names the row at fault and not the shared loop
  // below.
  int line;
  std::string text;
  std::optional<uint32_t> word;  // empty: an error
  // Defaulted so that accepted rows can leave it out. A refused row needs a phrase, because
  // searching for an empty string succeeds in whatever message comes back.
  std::string error = {};        // a phrase the error holds
};

// Signed and unsigned decimals share one 32-bit word, so the accepted span is -2147483648 to
// 4294967295. Negative numbers land as two's complement: -1 gives 0xFFFFFFFF, the same word as
// 4294967295.
TEST(Text, RawWords) {
  // The last row passes an explicit length of 3, since a plain literal would end at its NUL and
  // test only "1". Its literal is split because "\02" would be read as a single octal escape.
  const RawCase cases[] = {
      {__LINE__, "0", 0u},
      {__LINE__, "2048", 2048u},
      {__LINE__, "4294967295", 0xFFFFFFFFu},
      {__LINE__, "+7", 7u},
      {__LINE__, "-1", 0xFFFFFFFFu},
      {__LINE__, "-2147483648", 0x80000000u},
      {__LINE__, "-0", 0u},
      {__LINE__, "0x0", 0u},
      {__LINE__, "0XfFfFfFfF", 0xFFFFFFFFu},
      {__LINE__, "0x00000000FF", 0xFFu},  // leading zeros are no overflow
      {__LINE__, std::string(100000, '0'), 0u},
      {__LINE__, "4294967296", std::nullopt, "out of range"},
      {__LINE__, "-2147483649", std::nullopt, "out of range"},
      {__LINE__, "0x100000000", std::nullopt, "out of range"},
      {__LINE__, std::string(100000, '9'), std::nullopt, "out of range"},
      {__LINE__, "", std::nullopt, "empty"},
      {__LINE__, "0x", std::nullopt, "no hex digits"},
      {__LINE__, "-", std::nullopt, "no digits"},
      {__LINE__, "-0x1", std::nullopt, "negative hex"},
      {__LINE__, "nan", std::nullopt, "not a number"},
      {__LINE__, "inf", std::nullopt, "not a number"},
      {__LINE__, "1e3", std::nullopt, "not a number"},
      {__LINE__, "1.0", std::nullopt, "not a number"},
      {__LINE__, " 12", std::nullopt, "not a number"},
      {__LINE__, "12 ", std::nullopt, "not a number"},
      {__LINE__, "--1", std::nullopt, "not a number"},
      {__LINE__, "0x12g", std::nullopt, "not a number"},
      {__LINE__, "\xD9\xA3", std::nullopt, "not a number"},  // a non-ASCII digit
      {__LINE__, std::string("1\0" "2", 3), std::nullopt, "not a number"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseRaw(c.text);
    if (c.word) {
      // ASSERT rather than EXPECT, because the next line dereferences the value; a refused word
      // ends the test here.
      ASSERT_TRUE(parsed.value) << "line " << c.line << ": " << parsed.error;
      EXPECT_EQ(parsed.value->word, *c.word) << "line " << c.line;
    } else {
      EXPECT_FALSE(parsed.value) << "line " << c.line;
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << "line " << c.line << ": " << parsed.error;
    }
  }
  // The signed number is kept beside the word: for -100 the word alone would be 0xFFFFFF9C, which
  // counts as 4294967196.
  EXPECT_EQ(ParseRaw("-100").value->number, -100);  // a sweep runs through negative numbers
}

// One row of the engineering value table, with the expected float32 given as its bit pattern so
// that rounding and the sign of zero are pinned exactly.
struct EngCase {
  int line;
  std::string text;
  std::optional<uint32_t> bits;  // empty: an error; 0x7FC00000 stands for any NaN
  std::string error = {};
};

TEST(Text, EngineeringValues) {
  // Underflow is judged after rounding: 1e-45 still rounds to the smallest subnormal and passes,
  // while 1e-50 would round to 0 and is refused. Hex needs its p exponent: 0x42C80000 could mean
  // the integer 1120403456 or the bits of 100.0, so it is an error.
  const EngCase cases[] = {
      {__LINE__, "75", 0x42960000u},
      {__LINE__, "1.5", 0x3FC00000u},
      {__LINE__, "-2e3", 0xC4FA0000u},
      {__LINE__, "+0.5", 0x3F000000u},
      {__LINE__, ".5", 0x3F000000u},
      {__LINE__, "-0", 0x80000000u},
      {__LINE__, "0.1", 0x3DCCCCCDu},
      {__LINE__, "0x1.9p+6", 0x42C80000u},
      {__LINE__, "-0x1p-149", 0x80000001u},
      {__LINE__, "1e-45", 0x00000001u},  // the smallest subnormal
      {__LINE__, "3.4028235e38", 0x7F7FFFFFu},
      // Rounded once, straight to float32: through a double first it would
      // land on the tie 1 + 2^-24 and round to 1.0.
      {__LINE__, "1.0000000596046447753906251", 0x3F800001u},
      {__LINE__, "inf", 0x7F800000u},
      {__LINE__, "-Infinity", 0xFF800000u},
      {__LINE__, "nan", 0x7FC00000u},
      {__LINE__, "-NaN", 0x7FC00000u},
      {__LINE__, "1e999", std::nullopt, "out of range"},
      {__LINE__, "1e39", std::nullopt, "out of range"},
      {__LINE__, "-1e39", std::nullopt, "out of range"},
      {__LINE__, "1e-50", std::nullopt, "out of range"},  // would silently become 0
      {__LINE__, "0x42C80000", std::nullopt, "binary exponent"},
      {__LINE__, "0x", std::nullopt, "no hex digits"},
      {__LINE__, "", std::nullopt, "empty"},
      {__LINE__, "--5", std::nullopt, "not a number"},
      {__LINE__, "+-5", std::nullopt, "not a number"},
      {__LINE__, "0x-1p3", std::nullopt, "no hex digits"},
      {__LINE__, "1e", std::nullopt, "not a number"},
      {__LINE__, "1,5", std::nullopt, "not a number"},
      {__LINE__, " 1", std::nullopt, "not a number"},
      {__LINE__, "1 ", std::nullopt, "not a number"},
      {__LINE__, "nan(1)", std::nullopt, "not a number"},
      {__LINE__, "infinit", std::nullopt, "not a number"},
      {__LINE__, ".", std::nullopt, "not a number"},
      {__LINE__, "\xEF\xBC\x95", std::nullopt, "not a number"},  // a full-width 5
  };
  for (const auto& c : cases) {
    const auto parsed = ParseEngineering(c.text);
    if (c.bits) {
      ASSERT_TRUE(parsed.value) << "line " << c.line << ": " << parsed.error;
      // NaN rows check only that the result is a NaN, so neither its sign nor its payload is
      // fixed; "-NaN" uses the same marker as "nan".
      if (*c.bits == 0x7FC00000u) {
        EXPECT_TRUE(std::isnan(*parsed.value)) << "line " << c.line;
      } else {
        // Compared as bits because -0.0f == 0.0f holds, so a float comparison would miss a lost
        // minus sign in the "-0" row.
        EXPECT_EQ(std::bit_cast<uint32_t>(*parsed.value), *c.bits) << "line " << c.line;
      }
    } else {
      EXPECT_FALSE(parsed.value) << "line " << c.line;
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << "line " << c.line << ": " << parsed.error;
    }
  }
}

// A quality word must fit 16 bits, so 65536 and 0x10000, each one past the top, are refused, as is
// -1. The second argument of ParseCount is a limit: with 20, 10 passes and 21 does not.
TEST(Text, QualityWordsAndCounts) {
  EXPECT_EQ(ParseQuality("0x1234").value, uint16_t{0x1234});
  EXPECT_EQ(ParseQuality("65535").value, uint16_t{0xFFFF});
  EXPECT_EQ(ParseQuality("0").value, uint16_t{0});
  for (const char* bad : {"65536", "0x10000", "-1", "", "0x", "1.0", "12ab"}) {
    EXPECT_FALSE(ParseQuality(bad).value) << bad;
  }
  EXPECT_EQ(ParseCount("10", 20).value, uint64_t{10});
  EXPECT_FALSE(ParseCount("21", 20).value);
  EXPECT_FALSE(ParseCount("-1", 20).value);
  EXPECT_FALSE(ParseCount("", 20).value);
}

// Quotes and backslashes gain a backslash, and bytes outside printable ASCII become \xNN one byte
// at a time, so a two-byte UTF-8 letter shows as two escapes. Long text is cut to 48 bytes,
// followed by its full length.
TEST(Text, QuotingShowsOffendingTextSafely) {
  EXPECT_EQ(Quote("12XY"), "'12XY'");
  EXPECT_EQ(Quote("a'b\\c"), "'a\\'b\\\\c'");
  EXPECT_EQ(Quote("\xC3\xA9\n\x01"), "'\\xC3\\xA9\\x0A\\x01'");
  EXPECT_EQ(Quote(std::string(100000, 'A')), "'" + std::string(48, 'A') + "'... (100000 bytes)");
}

// Shortest prints just enough digits for the argument's own type, so the float 0x42480C81 needs
// only 50.01221. HexFloat(100.0) is 1.5625 times 2^6, and 0x1.9 is 1 + 9/16.
TEST(Text, ExactNumbers) {
  EXPECT_EQ(Shortest(std::bit_cast<float>(0x42480C81u)), "50.01221");
  EXPECT_EQ(Shortest(1e20f), "1e+20");
  EXPECT_EQ(Shortest(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(Shortest(0.1), "0.1");
  EXPECT_EQ(HexFloat(100.0), "0x1.9p+6");
  EXPECT_EQ(Hex(0xBFF, 8), "0x00000BFF");
}

// Every written number reads back to the same float or double; an integral
// one below 2^53 has no exponent, beyond that the shorter exponent form stays.
TEST(Text, IntegersWithoutExponent) {
  // Digits past the shortest form are filled with zeros: 1e12f really holds 999999995904 but
  // prints as 1000000000000, which reads back to the same float.
  const std::pair<float, const char*> floats[] = {
      {100000.0f, "100000"},         {1e6f, "1000000"},         {-5e5f, "-500000"},
      {3e9f, "3000000000"},          {1e12f, "1000000000000"},  {0.0f, "0"},
      {-0.0f, "-0"},                 {16777216.0f, "16777216"}, {1e20f, "1e+20"},
      {0x1p53f, "9.007199e+15"},     {1e-5f, "1e-05"},          {2.5e5f, "250000"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  for (const auto& [value, text] : floats) {
    EXPECT_EQ(Shortest(value), text);
    // This cannot tell -0 from 0, as they compare equal; the text comparison above covers the
    // sign.
    EXPECT_EQ(std::strtof(text, nullptr), value) << text;
    std::string appended = "x";
    // Starts from a non-empty string to show that the number is added after the existing text and
    // does not replace it.
    AppendShortest(appended, value);
    EXPECT_EQ(appended, std::string("x") + text);
  }
  // At 2^53 the shorter form wins: as a double all 16 digits are needed, so the plain integer is
  // shorter, while the float above needs 7 and keeps its exponent.
  const std::pair<double, const char*> doubles[] = {
      {100000.0, "100000"}, {9007199254740991.0, "9007199254740991"}, {0x1p53, "9007199254740992"},
      {1e16, "1e+16"}, {1e15, "1000000000000000"},      {-3276.8, "-3276.8"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(Shortest(value), text) << text;
}

// The low byte splits into two status bits, four substatus bits and two limit bits. 0x56 is 01
// 0101 10: uncertain, substatus 5 (units exceeded), high limited. A substatus is read under its
// status, so 0011 is a device failure when bad but only "substatus 3" when good.
TEST(Text, QualityInWords) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0x00C0, "good"},
      {0x12C0, "good"},  // the host's high byte is not decoded
      {0x0056, "uncertain, engineering units exceeded, high limited"},
      {0x0010, "bad, sensor failure"},
      {0x0013, "bad, sensor failure, constant"},
      {0x000C, "bad, device failure"},
      {0x0004, "bad, configuration error"},
      {0x1205, "bad, configuration error, low limited"},
      {0x00CC, "good, substatus 3"},  // a device failure's bits left by the mark good
      {0x00D8, "good, local override"},
      {0x0080, "quality bits 10 (not an OPC quality)"},
  };
  for (const auto& [word, text] : cases) EXPECT_EQ(DescribeQuality(word), text) << std::hex << word;
}

}  // namespace
