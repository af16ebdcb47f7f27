// Square-root scales: the root on the way in (rounded twice), the square on
// the way out with its F + 1 at full scale, no tests and no flags.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

TEST(SquareRoot, Input) {
  const struct {
    int line;
    uint32_t raw[3];  // "SQR", "SQ12", "SQ15"
    float expected[3];
  } cases[] = {
      {__LINE__, {0, 0, 0}, {0.0f, 0.0f, 0.0f}},
      {__LINE__, {1, 1, 1}, {1.5811388f, 1.5626907f, 0.5524356f}},
      {__LINE__, {1000, 1023, 8191}, {50.0f, 49.98168f, 49.99771f}},
      {__LINE__, {4000, 4095, 32767}, {100.0f, 100.0f, 100.0f}},
      {__LINE__, {4001, 4096, 32768}, {100.0125f, 100.01221f, 100.001526f}},
      {__LINE__, {16000, 16380, 131068}, {200.0f, 200.0f, 200.0f}},
      {__LINE__, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {kNaN, kNaN, kNaN}},
      {__LINE__, {0x80000000u, 0x80000000u, 0x80000000u}, {kNaN, kNaN, kNaN}},
  };
  const SigCondType types[] = {SIGCOND_SQR, SIGCOND_SQ12, SIGCOND_SQ15};
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "line " << c.line << " type " << types[i]);
      EXPECT_OUTCOME(c.expected[i], kGood, In(types[i], 0.0f, 100.0f, c.raw[i]));
    }
  }
  // Raw words above 2^24 lose their low bits on the way in.
  EXPECT_OUTCOME(6476.3447f, kGood, In(SIGCOND_SQR, 0.0f, 100.0f, 16777216));
  EXPECT_OUTCOME(6476.3447f, kGood, In(SIGCOND_SQR, 0.0f, 100.0f, 16777217));
}

// The span is scaled and held in a float before eguLow is added.
TEST(SquareRoot, InputRoundsTheScaledSpanFirst) {
  // Raw 9 with eguLow 0.1: the span share 4.74341631 is held as the float
  // 4.74341631 before 0.1 is added, giving 4.84341621; rounding the double
  // sum only once would give 4.84341669.
  EXPECT_OUTCOME(4.843416213989258f, kGood, In(SIGCOND_SQR, 0.1f, 100.0f, 9));
}

TEST(SquareRoot, ZeroSpan) {
  EXPECT_OUTCOME(3.0f, kGood, In(SIGCOND_SQ12, 3.0f, 0.0f, 1234));
  EXPECT_OUTCOME(kNaN, kGood, In(SIGCOND_SQ12, 3.0f, 0.0f, 0xFFFFFFFFu));
  for (float value : {0.0f, 3.0f, 100.0f, -100.0f}) {
    EXPECT_OUTCOME(0, kGood, Out(SIGCOND_SQR, 3.0f, 0.0f, value));
  }
}

TEST(SquareRoot, Output) {
  const struct {
    int line;
    float value;
    int32_t expected[3];  // "SQR", "SQ12", "SQ15"
  } cases[] = {
      {__LINE__, 0.0f, {0, 0, 0}},
      {__LINE__, 1.0f, {0, 0, 3}},
      {__LINE__, 25.0f, {250, 256, 2048}},
      {__LINE__, 50.0f, {1000, 1024, 8192}},
      {__LINE__, 100.0f, {4001, 4096, 32768}},
      {__LINE__, 200.0f, {16002, 16382, 131070}},
      {__LINE__, -1.0f, {0, 0, 3}},
      {__LINE__, -50.0f, {999, 1023, 8191}},
      {__LINE__, -100.0f, {3999, 4094, 32766}},
      {__LINE__, kNaN, {0, 0, 0}},
      {__LINE__, kInf, {0, 0, 0}},
      {__LINE__, 1e30f, {0, 0, 0}},  // beyond 64 bits
  };
  const SigCondType types[] = {SIGCOND_SQR, SIGCOND_SQ12, SIGCOND_SQ15};
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "line " << c.line << " type " << types[i]);
      EXPECT_OUTCOME(c.expected[i], kGood, Out(types[i], 0.0f, 100.0f, c.value));
    }
  }
}

TEST(SquareRoot, RawWordsBelowFullScaleRoundTrip) {
  for (uint32_t raw = 0; raw <= 4000; ++raw) {
    const auto read = In(SIGCOND_SQR, 0.0f, 100.0f, raw);
    ASSERT_EQ(static_cast<int32_t>(raw == 4000 ? 4001 : raw),
              Out(SIGCOND_SQR, 0.0f, 100.0f, *read.value).value)
        << raw;
  }
}

}  // namespace
