// "3BCD" and "4BCD": digit checks on the way in, rounding, limits and packing
// on the way out.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

TEST(Bcd, Input) {
  const struct {
    int line;
    SigCondType type;
    uint32_t raw;
    std::optional<float> expected;
  } cases[] = {
      {__LINE__, SIGCOND_3BCD, 0x000, 0.0f},
      {__LINE__, SIGCOND_3BCD, 0x001, 0.1001001f},
      {__LINE__, SIGCOND_3BCD, 0x123, 12.312312f},
      {__LINE__, SIGCOND_3BCD, 0x500, 50.050049f},
      {__LINE__, SIGCOND_3BCD, 0x999, 100.0f},
      {__LINE__, SIGCOND_3BCD, 0x99A, kUntouched},
      {__LINE__, SIGCOND_3BCD, 0x9A0, kUntouched},
      {__LINE__, SIGCOND_3BCD, 0xA00, kUntouched},
      {__LINE__, SIGCOND_3BCD, 0xFFF, kUntouched},
      {__LINE__, SIGCOND_3BCD, 0x1234, 23.423424f},     // bits 12 and up are not digits
      {__LINE__, SIGCOND_3BCD, 0xFFFFF999u, 100.0f},
      {__LINE__, SIGCOND_3BCD, 0xA000, 0.0f},
      {__LINE__, SIGCOND_4BCD, 0x0000, 0.0f},
      {__LINE__, SIGCOND_4BCD, 0x0001, 0.010001f},
      {__LINE__, SIGCOND_4BCD, 0x1234, 12.341234f},
      {__LINE__, SIGCOND_4BCD, 0x5000, 50.005001f},
      {__LINE__, SIGCOND_4BCD, 0x9999, 100.0f},
      {__LINE__, SIGCOND_4BCD, 0xA000, kUntouched},
      {__LINE__, SIGCOND_4BCD, 0x999A, kUntouched},
      {__LINE__, SIGCOND_4BCD, 0x99A9, kUntouched},
      {__LINE__, SIGCOND_4BCD, 0x9A99, kUntouched},
      {__LINE__, SIGCOND_4BCD, 0x99999, 100.0f},
      {__LINE__, SIGCOND_4BCD, 0xFFFF0000u, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.expected, c.expected ? kGood : kSensorFailure,
                   In(c.type, 0.0f, 100.0f, c.raw));
  }
}

// Every word decodes to the decimal value of its digits, or fails when any
// of them is 0xA-0xF, whichever digit that is; the nibbles above the digits
// are never looked at. Together with the bits above 16 this is the whole
// input domain of the digit check.
TEST(Bcd, EveryWordOfThreeAndFourDigits) {
  const struct {
    SigCondType type;
    int digits;
    float scale;
  } types[] = {{SIGCOND_3BCD, 3, 999.0f}, {SIGCOND_4BCD, 4, 9999.0f}};
  for (const auto& t : types) {
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
      int value = 0, weight = 1;
      bool valid = true;
      for (int k = 0; k < t.digits; ++k, weight *= 10) {
        const uint32_t digit = (word >> (4 * k)) & 0xF;
        valid = valid && digit <= 9;
        value += static_cast<int>(digit) * weight;
      }
      const auto read = In(t.type, 0.0f, t.scale, word | 0xABCD0000u);
      if (valid) {
        ASSERT_EQ(static_cast<float>(value), read.value)
            << t.digits << " digits " << std::hex << word;
      } else {
        ASSERT_FALSE(read.value.has_value()) << t.digits << " digits " << std::hex << word;
        ASSERT_EQ(kSensorFailure, read.quality);
      }
    }
  }
}

TEST(Bcd, SensorFailureKeepsLimitBitsAndHighByte) {
  EXPECT_OUTCOME(kUntouched, 0x1213, In(SIGCOND_3BCD, 0.0f, 100.0f, 0x00F, 0, 0x1203));
  EXPECT_OUTCOME(kUntouched, 0xFF12, In(SIGCOND_4BCD, 0.0f, 100.0f, 0xF000, 0, 0xFFFE));
  EXPECT_OUTCOME(0.0f, 0x12C3, In(SIGCOND_3BCD, 0.0f, 100.0f, 0x000, 0, 0x1203));
}

TEST(Bcd, ZeroSpanGivesLowForEveryValidWord) {
  for (uint32_t raw : {0x000u, 0x555u, 0x999u}) {
    EXPECT_OUTCOME(42.0f, kGood, In(SIGCOND_3BCD, 42.0f, 0.0f, raw));
    EXPECT_OUTCOME(42.0f, kGood, In(SIGCOND_4BCD, 42.0f, 0.0f, raw));
  }
}

TEST(Bcd, Output) {
  const struct {
    int line;
    float value;
    int32_t three, four;
  } cases[] = {
      {__LINE__, 0.0f, 0x000, 0x0000},
      {__LINE__, 12.34f, 0x123, 0x1234},
      {__LINE__, 50.0f, 0x500, 0x5000},
      {__LINE__, 99.9f, 0x998, 0x9989},
      {__LINE__, 100.0f, 0x999, 0x9999},
      {__LINE__, 100.06f, 0x999, 0x9999},  // limited at the top
      {__LINE__, 200.0f, 0x999, 0x9999},
      {__LINE__, 3.0e8f, 0x999, 0x9999},
      {__LINE__, 1.0e20f, 0x999, 0x9999},
      {__LINE__, 3.4028235e38f, 0x999, 0x9999},
      {__LINE__, -0.01f, 0x000, 0x0000},
      {__LINE__, -0.015f, 0x000, 0x0000},
      {__LINE__, -0.15f, 0x000, 0x0000},
      // Below zero the count is limited to 0 as well, never a packed negative.
      {__LINE__, -0.2f, 0x000, 0x0000},
      {__LINE__, -50.0f, 0x000, 0x0000},
      {__LINE__, -1.0e20f, 0x000, 0x0000},
      // Not a number truncates to 0.
      {__LINE__, kNaN, 0x000, 0x0000},
      {__LINE__, kInf, 0x000, 0x0000},
      {__LINE__, -kInf, 0x000, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.three, 0x12C3, Out(SIGCOND_3BCD, 0.0f, 100.0f, c.value, 0, 0x1203));
    EXPECT_OUTCOME(c.four, 0x12C3, Out(SIGCOND_4BCD, 0.0f, 100.0f, c.value, 0, 0x1203));
  }
}

TEST(Bcd, OutputWithZeroSpanIsZero) {
  for (float value : {0.0f, 5.0f, 10.0f, -1.0f}) {
    EXPECT_OUTCOME(0x000, kGood, Out(SIGCOND_3BCD, 5.0f, 0.0f, value));
    EXPECT_OUTCOME(0x0000, kGood, Out(SIGCOND_4BCD, 5.0f, 0.0f, value));
  }
}

// Every number 0..9999 written at count scale packs to its own digits, and
// reads back as itself.
TEST(Bcd, EveryNumberPacksAndReadsBack) {
  for (int n = 0; n <= 9999; ++n) {
    const int32_t packed = ((n / 1000) << 12) | ((n / 100 % 10) << 8) | ((n / 10 % 10) << 4) | (n % 10);
    const auto written = Out(SIGCOND_4BCD, 0.0f, 9999.0f, static_cast<float>(n));
    ASSERT_EQ(packed, written.value) << n;
    ASSERT_EQ(static_cast<float>(n),
              In(SIGCOND_4BCD, 0.0f, 9999.0f, static_cast<uint32_t>(packed)).value);
    if (n <= 999) {
      ASSERT_EQ(packed, Out(SIGCOND_3BCD, 0.0f, 999.0f, static_cast<float>(n)).value) << n;
    }
  }
}

}  // namespace
