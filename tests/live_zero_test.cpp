// Live-zero scales: device failure outside Z..F, the top "LZ15" word beyond
// full scale, and the output's unclamped shift back onto the raw scale.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

// A word between the live zero Z and full scale F becomes the count (raw - Z) / 0.8, which is then
// scaled over F. For "LVZ", 801 gives 1 / 0.8 = 1.25, and 1.25 / 4000 * 100 = 0.03125. Both ends
// are accepted, and words with the top bit set fail like any other outside them.
TEST(LiveZero, Input) {
  const struct {
    int line;
    SigCondType type;
    uint32_t raw;
    // kUntouched stands for a result location the call must leave unwritten.
    std::optional<float> expected;
    uint16_t quality;
  } cases[] = {
      {__LINE__, SIGCOND_LVZ, 799, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LVZ, 0, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LVZ, 0xFFFFFFFFu, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LVZ, 0x80000000u, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LVZ, 800, 0.0f, kGood},
      {__LINE__, SIGCOND_LVZ, 801, 0.03125f, kGood},
      {__LINE__, SIGCOND_LVZ, 2400, 50.0f, kGood},
      {__LINE__, SIGCOND_LVZ, 3999, 99.96875f, kGood},
      {__LINE__, SIGCOND_LVZ, 4000, 100.0f, kGood},
      {__LINE__, SIGCOND_LVZ, 4001, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LVZ, 0x7FFFFFFFu, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LZ12, 818, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LZ12, 819, 0.0f, kGood},
      {__LINE__, SIGCOND_LZ12, 820, 0.03052503f, kGood},
      {__LINE__, SIGCOND_LZ12, 2457, 50.0f, kGood},
      {__LINE__, SIGCOND_LZ12, 4094, 99.969475f, kGood},
      {__LINE__, SIGCOND_LZ12, 4095, 100.0f, kGood},
      {__LINE__, SIGCOND_LZ12, 4096, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LZ15, 6552, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_LZ15, 6553, 0.0f, kGood},
      {__LINE__, SIGCOND_LZ15, 19660, 50.000763f, kGood},
      {__LINE__, SIGCOND_LZ15, 32766, 99.99771f, kGood},
      {__LINE__, SIGCOND_LZ15, 32767, kUntouched, kExceeded},  // scales to 32767.5
      {__LINE__, SIGCOND_LZ15, 32768, kUntouched, kDeviceFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.expected, c.quality, In(c.type, 0.0f, 100.0f, c.raw));
  }
}

// A failure replaces the whole low byte, old limit bits included, while good quality only ORs 0xC0
// into it: 0x34 becomes 0xF4.
TEST(LiveZero, FailuresKeepTheHostsHighByte) {
  EXPECT_OUTCOME(kUntouched, 0x120C, In(SIGCOND_LVZ, 0.0f, 100.0f, 4001, 0, 0x1234));
  EXPECT_OUTCOME(kUntouched, 0xAB0C, In(SIGCOND_LZ12, 0.0f, 100.0f, 0, 0, 0xAB03));
  EXPECT_OUTCOME(kUntouched, 0x1256, In(SIGCOND_LZ15, 0.0f, 100.0f, 32767, 0, 0x1234));
  EXPECT_OUTCOME(50.0f, 0x12F4, In(SIGCOND_LVZ, 0.0f, 100.0f, 2400, 0, 0x1234));
}

TEST(LiveZero, FourToTwentyMilliamps) {
  EXPECT_OUTCOME(4.0f, kGood, In(SIGCOND_LVZ, 4.0f, 16.0f, 800));
  EXPECT_OUTCOME(12.0f, kGood, In(SIGCOND_LVZ, 4.0f, 16.0f, 2400));
  EXPECT_OUTCOME(20.0f, kGood, In(SIGCOND_LVZ, 4.0f, 16.0f, 4000));
  EXPECT_OUTCOME(2400, kGood, Out(SIGCOND_LVZ, 4.0f, 16.0f, 12.0f));
  // Below the low end the output is not clamped: -250 + 0.5 truncates to -249, and -249 * 0.8 +
  // 800 + 0.5 = 601.3 is written as 601.
  EXPECT_OUTCOME(601, kGood, Out(SIGCOND_LVZ, 4.0f, 16.0f, 3.0f));
  // The limit is tested on the scaled count, 32767.5 against 32767, so the same word is refused
  // whatever the range.
  EXPECT_OUTCOME(kUntouched, kExceeded, In(SIGCOND_LZ15, 4.0f, 16.0f, 32767));
}

// Output with no span takes the count as 0 and still adds the live zero, so the word is Z and not
// 0.
TEST(LiveZero, ZeroSpan) {
  EXPECT_OUTCOME(9.0f, kGood, In(SIGCOND_LVZ, 9.0f, 0.0f, 2000));
  for (float value : {0.0f, 9.0f, 100.0f, -100.0f}) {
    EXPECT_OUTCOME(800, kGood, Out(SIGCOND_LVZ, 9.0f, 0.0f, value));
    EXPECT_OUTCOME(819, kGood, Out(SIGCOND_LZ12, 9.0f, 0.0f, value));
    EXPECT_OUTCOME(6553, kGood, Out(SIGCOND_LZ15, 9.0f, 0.0f, value));
  }
}

TEST(LiveZero, Output) {
  const struct {
    int line;
    float value;
    int32_t lvz, lz12, lz15;
  } cases[] = {
      {__LINE__, 0.0f, 800, 819, 6553},
      {__LINE__, 50.0f, 2400, 2457, 19660},
      {__LINE__, 100.0f, 4000, 4095, 32767},
      {__LINE__, 150.0f, 5600, 5733, 45874},
      {__LINE__, -1.0f, 769, 787, 6291},
      {__LINE__, -25.0f, 1, 1, 0},
      {__LINE__, -100.0f, -2398, -2455, -19659},
      {__LINE__, 1000.0f, 32800, 33579, 268689},
      {__LINE__, kNaN, 800, 819, 6553},
      {__LINE__, kInf, 800, 819, 6553},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.lvz, kGood, Out(SIGCOND_LVZ, 0.0f, 100.0f, c.value));
    EXPECT_OUTCOME(c.lz12, kGood, Out(SIGCOND_LZ12, 0.0f, 100.0f, c.value));
    // At 100 this writes 32767, a word the input side refuses as exceeded.
    EXPECT_OUTCOME(c.lz15, kGood, Out(SIGCOND_LZ15, 0.0f, 100.0f, c.value));
  }
}

// Below the live zero the truncation moves the sum toward zero.
TEST(LiveZero, OutputBelowZeroTruncatesTowardZero) {
  // At eguSpan 4000 the linear count c is engValue + 0.5 truncated, so
  // engValue c - 0.5 gives exactly c.
  const int32_t counts[][2] = {{-999, 1}, {-1000, 0}, {-1001, 0}, {-1002, -1},
                               {-1003, -1}, {-1004, -2}};
  // Count -1001 tells truncation from flooring: -800.8 + 800 + 0.5 = -0.3 becomes 0, where
  // flooring would give -1.
  for (const auto& c : counts) {
    SCOPED_TRACE(c[0]);
    const float value = static_cast<float>(c[0]) - 0.5f;
    EXPECT_OUTCOME(c[1], kGood, Out(SIGCOND_LVZ, 0.0f, 4000.0f, value));
  }
}

// Every word the input accepts with good quality is written back as itself.
TEST(LiveZero, AcceptedWordsRoundTrip) {
  const float ranges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}};
  for (SigCondType type : {SIGCOND_LVZ, SIGCOND_LZ12, SIGCOND_LZ15}) {
    for (const auto& range : ranges) {
      // The bound lies past the largest full scale, 32767, so one loop covers all three scales.
      for (uint32_t raw = 0; raw <= 33000; ++raw) {
        const auto read = In(type, range[0], range[1], raw);
        // Refused words carry no value to dereference below; this also drops 32767 on "LZ15".
        if (read.quality != kGood) continue;
        // Rounding the count moves it by at most half, which is 0.4 of a raw step after the 0.8
        // and so within the final rounding. Word 801 reads as count 1.25, is written from count 1,
        // and 0.8 + 800.5 = 801.3 gives 801 again.
        ASSERT_EQ(static_cast<int32_t>(raw), Out(type, range[0], range[1], *read.value).value)
            << type << " raw " << raw;
      }
    }
  }
}

// The scaled count is defined as (r - Z) / 0.8 held in a float; every
// accepted word must read exactly as that definition gives, over every range.
TEST(LiveZero, EveryAcceptedWordReadsAsDividedByTheLiveSpan) {
  const struct {
    SigCondType type;
    int32_t fullScale, liveZero;
  } scales[] = {{SIGCOND_LVZ, 4000, 800}, {SIGCOND_LZ12, 4095, 819}, {SIGCOND_LZ15, 32767, 6553}};
  // The third span is smaller than a float's spacing near 1e6, so the low swallows it; the fourth
  // is negative, so values fall as the word rises.
  const float ranges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}, {-1e6f, 3.3e-3f}, {7.0f, -0.1f}};
  for (const auto& scale : scales) {
    for (const auto& range : ranges) {
      for (int32_t raw = scale.liveZero; raw <= scale.fullScale; ++raw) {
        // The division is done in double and rounded to float once; keeping the count in double
        // could change the last bit of the expected value.
        const float count = static_cast<float>((static_cast<double>(raw) - scale.liveZero) / 0.8);
        // Only 32767 on "LZ15" gets here, at 32767.5; the other two scales end exactly on full
        // scale.
        if (count > static_cast<float>(scale.fullScale)) continue;  // the top "LZ15" word
        const auto expected = static_cast<float>(static_cast<double>(count) / scale.fullScale *
                                                     static_cast<double>(range[1]) +
                                                 static_cast<double>(range[0]));
        const auto read = In(scale.type, range[0], range[1], static_cast<uint32_t>(raw));
        // The value is tested before it is dereferenced, so an unwritten result fails the
        // assertion.
        ASSERT_TRUE(read.value && Bits(expected) == Bits(*read.value))
            << scale.type << " raw " << raw << " want " << Describe(expected) << " got "
            << Describe(read.value);
      }
    }
  }
}

}  // namespace
