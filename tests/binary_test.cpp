// Binary counts: masking, alarming, the bit-15 refusal, the clamp, and the
// output's +0.5-and-truncate rounding with its "15AL" variant.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

// Each test runs a table or a sweep of single bits through In or Out and checks the value and, in
// nearly every test, the quality word beside it, so a right number under a wrong quality still
// fails. Table rows carry __LINE__, which SCOPED_TRACE prints, so a failure inside the shared loop
// names its row. The first input tests use low 0 and span N, which makes the expected value the
// count itself; later ones vary the range, the format flags and the incoming quality word. The
// output tests then pin the rounding, with "15AL" compared side by side with "15BN".
struct InCase {
  int line;
  SigCondType type;
  uint32_t raw;
  // Empty means the conversion must leave the host's value as it was, which here goes with a
  // device failure.
  std::optional<float> expected;
  uint16_t quality;
};

// Engineering values equal counts: eguLow 0 and eguSpan the full scale N.
float FullScaleOf(SigCondType type) {
  switch (type) {
    case SIGCOND_12BN: case SIGCOND_12AL: case SIGCOND_12CL: return 4095.0f;
    case SIGCOND_13BN: case SIGCOND_13AL: return 8191.0f;
    case SIGCOND_15BN: case SIGCOND_15AL: case SIGCOND_15RN: return 32767.0f;
    case SIGCOND_8BN: case SIGCOND_8AL: return 255.0f;
    case SIGCOND_REG: return 9999.0f;
    // A type missing from the switch gets span 0, and a zero span makes inputs read as low and
    // outputs as 0. Add a new type above before using it in a test at count scale.
    default: return 0.0f;
  }
}

TEST(Binary, InputAtCountScale) {
  const InCase cases[] = {
      // "12AL" flags every word above 4095 and scales it as signed.
      {__LINE__, SIGCOND_12AL, 0, 0.0f, kGood},
      {__LINE__, SIGCOND_12AL, 4095, 4095.0f, kGood},
      {__LINE__, SIGCOND_12AL, 4096, 4096.0f, kExceeded},
      {__LINE__, SIGCOND_12AL, 0xFFFFFFFFu, -1.0f, kExceeded},
      {__LINE__, SIGCOND_12AL, 0x80000000u, -2147483648.0f, kExceeded},
      {__LINE__, SIGCOND_12AL, 0x7FFFFFFFu, 2147483648.0f, kExceeded},
      // The other alarming types scale a flagged word as unsigned.
      {__LINE__, SIGCOND_13AL, 8191, 8191.0f, kGood},
      {__LINE__, SIGCOND_13AL, 8192, 8192.0f, kExceeded},
      {__LINE__, SIGCOND_13AL, 0xFFFFFFFFu, 4294967296.0f, kExceeded},
      {__LINE__, SIGCOND_15AL, 32767, 32767.0f, kGood},
      {__LINE__, SIGCOND_15AL, 32768, 32768.0f, kExceeded},
      {__LINE__, SIGCOND_15AL, 0xFFFFFFFFu, 4294967296.0f, kExceeded},
      {__LINE__, SIGCOND_15AL, 0x80000000u, 2147483648.0f, kExceeded},
      {__LINE__, SIGCOND_8AL, 255, 255.0f, kGood},
      {__LINE__, SIGCOND_8AL, 256, 256.0f, kExceeded},
      {__LINE__, SIGCOND_8AL, 0xFFFFFFFFu, 4294967296.0f, kExceeded},
      // "BN" masks: every word is a count 0..N, never flagged.
      {__LINE__, SIGCOND_12BN, 0x1FFF, 4095.0f, kGood},
      {__LINE__, SIGCOND_12BN, 0x1000, 0.0f, kGood},
      {__LINE__, SIGCOND_12BN, 0xFFFFFFFFu, 4095.0f, kGood},
      {__LINE__, SIGCOND_12BN, 0x80000800u, 2048.0f, kGood},
      {__LINE__, SIGCOND_13BN, 0x2000, 0.0f, kGood},
      {__LINE__, SIGCOND_13BN, 0xFFFFFFFFu, 8191.0f, kGood},
      {__LINE__, SIGCOND_15BN, 0x8000, 0.0f, kGood},
      {__LINE__, SIGCOND_15BN, 0xFFFF, 32767.0f, kGood},
      {__LINE__, SIGCOND_15BN, 0xFFFFFFFFu, 32767.0f, kGood},
      {__LINE__, SIGCOND_8BN, 0x1FF, 255.0f, kGood},
      {__LINE__, SIGCOND_8BN, 0x100, 0.0f, kGood},
      {__LINE__, SIGCOND_8BN, 0x80000001u, 1.0f, kGood},
      // "15RN" refuses bit 15 alone; higher bits are part of the count.
      {__LINE__, SIGCOND_15RN, 0x7FFF, 32767.0f, kGood},
      {__LINE__, SIGCOND_15RN, 0x8000, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_15RN, 0xFFFF, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_15RN, 0xFFFFFFFFu, kUntouched, kDeviceFailure},
      {__LINE__, SIGCOND_15RN, 0x10000, 65536.0f, kGood},
      {__LINE__, SIGCOND_15RN, 0xFFFF7FFFu, 4294934528.0f, kGood},
      // "REG" takes any word, unsigned, through the nearest float.
      {__LINE__, SIGCOND_REG, 9999, 9999.0f, kGood},
      {__LINE__, SIGCOND_REG, 10000, 10000.0f, kGood},
      {__LINE__, SIGCOND_REG, 16777217, 16777216.0f, kGood},
      {__LINE__, SIGCOND_REG, 0xFFFFFFFFu, 4294967296.0f, kGood},
      // "12CL" clamps as signed, silently.
      {__LINE__, SIGCOND_12CL, static_cast<uint32_t>(-5), 0.0f, kGood},
      {__LINE__, SIGCOND_12CL, 5000, 4095.0f, kGood},
      {__LINE__, SIGCOND_12CL, 4095, 4095.0f, kGood},
      {__LINE__, SIGCOND_12CL, 4096, 4095.0f, kGood},
      {__LINE__, SIGCOND_12CL, 0x80000000u, 0.0f, kGood},
      {__LINE__, SIGCOND_12CL, 0x7FFFFFFFu, 4095.0f, kGood},
  };
  for (const InCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Raw / N * N gives back the count, rounded to a float. The rounding shows above 2^24:
    // 0x7FFFFFFF is 2147483647 and reads 2147483648, and 0xFFFF7FFF is 4294934527 and reads
    // 4294934528, because floats of that size lie 256 apart.
    EXPECT_OUTCOME(c.expected, c.quality, In(c.type, 0.0f, FullScaleOf(c.type), c.raw));
  }
}

// Every bit above the scale raises the alarm on its own; no bit within it does.
TEST(Binary, EveryBitAboveTheScaleAlarms) {
  const struct {
    SigCondType type;
    int bits;
  } alarming[] = {{SIGCOND_8AL, 8}, {SIGCOND_12AL, 12}, {SIGCOND_13AL, 13}, {SIGCOND_15AL, 15}};
  for (const auto& a : alarming) {
    for (int bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE(::testing::Message() << a.type << " bit " << bit);
      // The shift has to be unsigned, since bit 31 does not fit a signed int.
      const uint32_t raw = 1u << bit;
      const auto outcome = In(a.type, 0.0f, 1.0f, raw, 0, 0x1200);
      // The word starts at 0x1200, so 0x12 must survive in the high byte while the low byte
      // becomes 0x56 or 0xC0. For "12AL", bit 11 (2048) is still good and bit 12 (4096) is the
      // first to alarm.
      EXPECT_EQ(bit >= a.bits ? 0x1256 : 0x12C0, outcome.quality);
      // An alarm does not withhold the result: a flagged word is still scaled and written.
      EXPECT_TRUE(outcome.value.has_value());
    }
  }
}

TEST(Binary, OnlyBit15RefusesUnder15RN) {
  for (int bit = 0; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    // The incoming word has both low bits set, to tell the two outcomes apart: a good result keeps
    // them (0xC3), a device failure replaces the whole low byte (0x0C).
    const auto outcome = In(SIGCOND_15RN, 0.0f, 32767.0f, 1u << bit, 0, 0xAB03);
    if (bit == 15) {
      EXPECT_OUTCOME(kUntouched, 0xAB0C, outcome);
    } else {
      // A single bit is a power of two, so the cast to float is exact even for bit 31.
      EXPECT_OUTCOME(static_cast<float>(1u << bit), 0xABC3, outcome);
    }
  }
}

TEST(Binary, InputWithOtherRanges) {
  const struct {
    int line;
    SigCondType type;
    float low, span;
    uint32_t raw;
    float expected;
    uint16_t quality;
  } cases[] = {
      {__LINE__, SIGCOND_12AL, 0.0f, 100.0f, 2048, 50.012210845947266f, kGood},
      {__LINE__, SIGCOND_12AL, 0.0f, 100.0f, 5000, 122.1001205444336f, kExceeded},
      {__LINE__, SIGCOND_12AL, 0.0f, 100.0f, 0xFFFFFFFFu, -0.024420025f, kExceeded},
      {__LINE__, SIGCOND_12CL, 10.0f, 100.0f, static_cast<uint32_t>(-5), 10.0f, kGood},
      {__LINE__, SIGCOND_12CL, 10.0f, 100.0f, 5000, 110.0f, kGood},
      {__LINE__, SIGCOND_12BN, 7.0f, 0.0f, 1234, 7.0f, kGood},               // zero span
      {__LINE__, SIGCOND_12BN, 100.0f, -100.0f, 2048, 49.987789154052734f, kGood},  // reversed
      {__LINE__, SIGCOND_15AL, -1.0f, 2.0f, 32767, 1.0f, kGood},
      {__LINE__, SIGCOND_8BN, 0.0f, kInf, 0, kNaN, kGood},   // 0 x infinity
      {__LINE__, SIGCOND_8BN, 0.0f, kInf, 1, kInf, kGood},
      {__LINE__, SIGCOND_8BN, kNaN, 1.0f, 1, kNaN, kGood},
      {__LINE__, SIGCOND_REG, 0.0f, 3.4028235e38f, 0xFFFFFFFFu, kInf, kGood},  // overflows a float
      {__LINE__, SIGCOND_REG, 0.0f, 1e-45f, 9999, 1e-45f, kGood},  // smallest subnormal span
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each value is low + span * raw / N. For "12AL", 2048 / 4095 * 100 is 50.01221 and the signed
    // -1 gives -0.02442. "12CL" clamps the count before scaling, so -5 reads as low, 10, and 5000
    // as low plus span, 110. A reversed scale simply has a negative span: 100 - 50.01221 is
    // 49.98779.
    EXPECT_OUTCOME(c.expected, c.quality, In(c.type, c.low, c.span, c.raw));
  }
}

TEST(Binary, InputKeepsTheHostsHighByte) {
  // Good sets bits 0xC0 and keeps the rest, so 0xFF stays 0xFF. The alarm and the refusal replace
  // the low byte outright, whatever limit or status bits the host had in it.
  EXPECT_OUTCOME(4096.0f, 0xA556, In(SIGCOND_12AL, 0.0f, 4095.0f, 4096, 0, 0xA5FF));
  EXPECT_OUTCOME(1.0f, 0xA5FF, In(SIGCOND_12BN, 0.0f, 4095.0f, 1, 0, 0xA5FF));
  EXPECT_OUTCOME(kUntouched, 0x5A0C, In(SIGCOND_15RN, 0.0f, 4095.0f, 0x8000, 0, 0x5A56));
}

// The raw format flags belong to "None" and "Lin"; these types ignore them.
TEST(Binary, FormatFlagsChangeNothing) {
  for (SigCondType type : {SIGCOND_12BN, SIGCOND_12AL, SIGCOND_15AL, SIGCOND_REG, SIGCOND_12CL}) {
    // The words cover zero, full scale, the first count past 12 bits, bit 15 alone and the sign
    // bit, the places where reading a word as signed or as 16 bits would give another number.
    for (uint32_t raw : {0u, 4095u, 4096u, 0x8000u, 0xFFFFFFFFu}) {
      const auto plain = In(type, 0.0f, 100.0f, raw);
      const auto flagged = In(type, 0.0f, 100.0f, raw, RAW_SIGNED | RAW_32BIT);
      EXPECT_EQ(plain.value, flagged.value) << type << " " << raw;
      EXPECT_EQ(plain.quality, flagged.quality);
      // A negative value is used because a signed output format would be most likely to show
      // there.
      EXPECT_EQ(Out(type, 0.0f, 100.0f, -3.3f).value,
                Out(type, 0.0f, 100.0f, -3.3f, RAW_SIGNED | RAW_32BIT).value);
    }
  }
}

struct OutCase {
  int line;
  float value;
  int32_t expected;
};

TEST(Binary, OutputRoundsHalvesUpAndNegativesTowardZero) {
  const OutCase cases[] = {
      {__LINE__, 0.0f, 0},       {__LINE__, 4095.0f, 4095}, {__LINE__, 100.4f, 100},
      {__LINE__, 100.5f, 101},   {__LINE__, 4095.5f, 4096}, {__LINE__, 5000.0f, 5000},
      {__LINE__, -0.4f, 0},      {__LINE__, -0.5f, 0},      {__LINE__, -0.7f, 0},
      {__LINE__, -1.4f, 0},      {__LINE__, -1.5f, -1},     {__LINE__, -2.0f, -1},
      {__LINE__, -2.5f, -2},     {__LINE__, kNaN, 0},       {__LINE__, kInf, 0},
      {__LINE__, -kInf, 0},      {__LINE__, 3e9f, static_cast<int32_t>(0xB2D05E00u)},
      {__LINE__, 1e19f, 0},
  };
  // "12AL" and "12CL" join "12BN" here because neither alarm nor clamp applies on output: 5000 is
  // written as 5000 with good quality.
  for (SigCondType type : {SIGCOND_12BN, SIGCOND_12AL, SIGCOND_12CL}) {
    for (const OutCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " line " << c.line);
      EXPECT_OUTCOME(c.expected, kGood, Out(type, 0.0f, 4095.0f, c.value));
    }
  }
}

TEST(Binary, OutputAtEachFullScale) {
  // The 12-bit types have the table above, and "15AL" rounds differently and has its own test
  // below.
  for (SigCondType type :
       {SIGCOND_8BN, SIGCOND_8AL, SIGCOND_13BN, SIGCOND_13AL, SIGCOND_15BN, SIGCOND_15RN,
        SIGCOND_REG}) {
    const float n = FullScaleOf(type);
    SCOPED_TRACE(type);
    EXPECT_OUTCOME(static_cast<int32_t>(n), kGood, Out(type, 0.0f, n, n));
    // One count past full scale is written as it is, without a limit or an alarm.
    EXPECT_OUTCOME(static_cast<int32_t>(n) + 1, kGood, Out(type, 0.0f, n, n + 1.0f));
    EXPECT_OUTCOME(-1, kGood, Out(type, 0.0f, n, -1.5f));
    EXPECT_OUTCOME(static_cast<int32_t>(n), kGood, Out(type, 0.0f, 100.0f, 100.0f));
    EXPECT_OUTCOME(0, kGood, Out(type, 0.0f, 100.0f, 0.0f));
  }
}

TEST(Binary, OutputWithOtherRanges) {
  const struct {
    int line;
    SigCondType type;
    float low, span, value;
    int32_t expected;
  } cases[] = {
      {__LINE__, SIGCOND_12AL, 0.0f, 100.0f, 75.0f, 3071},
      {__LINE__, SIGCOND_12BN, 100.0f, -100.0f, 25.0f, 3071},  // reversed scale
      {__LINE__, SIGCOND_12BN, 0.0f, 1.0f, 1048576.0f, static_cast<int32_t>(0xFFF00000u)},
      {__LINE__, SIGCOND_12BN, 5.0f, 0.0f, 5.0f, 0},  // zero span: 0/0
      {__LINE__, SIGCOND_12BN, 5.0f, 0.0f, 6.0f, 0},  // zero span: +infinity
      {__LINE__, SIGCOND_15BN, 5.0f, 0.0f, 4.0f, 0},  // zero span: -infinity
      {__LINE__, SIGCOND_REG, 0.0f, 1e-30f, 1.0f, 0},  // beyond 64 bits
      {__LINE__, SIGCOND_8BN, 0.0f, 100.0f, kNaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The count is (value - low) / span * N. With 75 of 100 that is 3071.25, plus 0.5 is 3071.75,
    // cut to 3071; the reversed scale reaches the same 0.75 from (25 - 100) / -100. The value
    // 1048576 on span 1 gives 4095 * 2^20, which fills the upper bits as 0xFFF00000 and so shows
    // as a negative int32_t.
    EXPECT_OUTCOME(c.expected, kGood, Out(c.type, c.low, c.span, c.value));
  }
}

// "15AL" rounds through a float and raises a result by one in the middle of
// each negative interval; hosts depend on exactly these numbers.
TEST(Binary, Output15ALAgainst15BN) {
  // Where value + 0.5 is whole, both types agree: -2.5 gives -2 in each. Where a fraction is left,
  // a negative "15AL" result is one higher: -3.2 becomes -2.7, which "15BN" cuts to -2 and "15AL"
  // returns as -1. The literal -8388609.5f has no float of its own and becomes -8388610, which is
  // why "15BN" gives -8388609 for it.
  const struct {
    int line;
    float value;
    int32_t al, bn;
  } cases[] = {
      {__LINE__, 0.5f, 1, 1},        {__LINE__, 0.0f, 0, 0},       {__LINE__, -1.5f, -1, -1},
      {__LINE__, -2.0f, 0, -1},      {__LINE__, -2.5f, -2, -2},    {__LINE__, -3.0f, -1, -2},
      {__LINE__, -3.2f, -1, -2},     {__LINE__, -3.5f, -3, -3},    {__LINE__, -100.0f, -98, -99},
      {__LINE__, 40000.0f, 40000, 40000},  {__LINE__, 32767.0f, 32767, 32767},
      {__LINE__, 32766.5f, 32767, 32767},  {__LINE__, kNaN, 0, 0},
      // Down to -2^24 every count is a float and the second rounding one
      // step up; from there on it is not: -16777217 reads as -16777216.
      {__LINE__, -16777215.0f, -16777213, -16777214},
      {__LINE__, -16777216.0f, -16777214, -16777215},
      {__LINE__, -16777218.0f, -16777215, -16777217},
      {__LINE__, -8388609.5f, -8388608, -8388609},
      {__LINE__, kInf, 0, 0},
      {__LINE__, 3e9f, static_cast<int32_t>(0xB2D05E00u), static_cast<int32_t>(0xB2D05E00u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.al, kGood, Out(SIGCOND_15AL, 0.0f, 32767.0f, c.value));
    EXPECT_OUTCOME(c.bn, kGood, Out(SIGCOND_15BN, 0.0f, 32767.0f, c.value));
  }
  // Just below half a count, within half a float step: the float rounds up.
  const float nearHalf = FromBits(0x3AC80190u);  // about 0.0015259255, scaled 0.4999999995
  // The scaled value plus 0.5 is about 0.9999999995. As a float that is 1.0, giving 1; kept in
  // double precision it is cut to 0, which is what "15BN" returns on the next line.
  EXPECT_OUTCOME(1, kGood, Out(SIGCOND_15AL, 0.0f, 100.0f, nearHalf));
  EXPECT_OUTCOME(0, kGood, Out(SIGCOND_15BN, 0.0f, 100.0f, nearHalf));
  EXPECT_OUTCOME(0, kGood, Out(SIGCOND_15AL, 3.0f, 0.0f, 3.0f));  // zero span
}

}  // namespace
