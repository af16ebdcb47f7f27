// "Lin": 16- and 32-bit raw words, signed or unsigned by the format flags.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

// With no flag set the word is unsigned and 16 bits wide.
constexpr uint32_t kU16 = 0;
constexpr uint32_t kS16 = RAW_SIGNED;
constexpr uint32_t kU32 = RAW_32BIT;
constexpr uint32_t kS32 = RAW_SIGNED | RAW_32BIT;

// A signed word is moved up by half its range, modulo 2^32, before it is divided by full scale.
// The caller must therefore sign-extend a 16-bit register first: 0xFFFF left as it is becomes
// 65535 + 32768 = 98303, and 98303 / 65535 * 100 reads 150.000763.
TEST(Linear, Input) {
  const struct {
    int line;
    uint32_t format, raw;
    // A 32-bit count is rounded to a float before scaling: 0xFFFFFF7F rounds down to 2^32 - 256
    // and reads 99.999992, while 0xFFFFFF80 is a tie that goes up to 2^32 and reads 100.
    float expected;
  } cases[] = {
      {__LINE__, kU16, 0, 0.0f},
      {__LINE__, kU16, 0x7FFF, 49.999237f},
      {__LINE__, kU16, 0x8000, 50.000763f},
      {__LINE__, kU16, 0xFFFF, 100.0f},
      {__LINE__, kU16, 0x10000, 100.001526f},  // not masked to 16 bits
      {__LINE__, kS16, 0xFFFF8000u, 0.0f},     // -32768 sign-extended
      {__LINE__, kS16, 0xFFFFFFFFu, 49.999237f},
      {__LINE__, kS16, 0, 50.000763f},
      {__LINE__, kS16, 0x7FFF, 100.0f},
      {__LINE__, kS16, 0x8000, 100.001526f},   // -32768 wrongly zero-extended
      {__LINE__, kS16, 0xFFFF, 150.000763f},   // -1 wrongly zero-extended
      {__LINE__, kS16, 0xFFFF7FFFu, 6553700.0f},  // wraps past 2^32 to 0xFFFFFFFF
      {__LINE__, kU32, 0, 0.0f},
      {__LINE__, kU32, 1, 2.3283064e-08f},
      {__LINE__, kU32, 0x7FFFFFFF, 50.0f},
      {__LINE__, kU32, 0x80000000u, 50.0f},
      {__LINE__, kU32, 0xFFFFFF7Fu, 99.999992f},
      {__LINE__, kU32, 0xFFFFFF80u, 100.0f},
      {__LINE__, kU32, 0xFFFFFFFFu, 100.0f},
      {__LINE__, kS32, 0x80000000u, 0.0f},
      {__LINE__, kS32, 0xFFFFFFFFu, 50.0f},
      {__LINE__, kS32, 0, 50.0f},
      {__LINE__, kS32, 1, 50.0f},
      {__LINE__, kS32, 0x7FFFFFFF, 100.0f},
      {__LINE__, kU16 | 0x3FFFFFFF, 0xFFFF, 100.0f},  // unread flag bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Good quality is ORed in, 0x1203 becoming 0x12C3, so the high byte and the two limit bits
    // survive.
    EXPECT_OUTCOME(c.expected, 0x12C3, In(SIGCOND_LIN, 0.0f, 100.0f, c.raw, c.format, 0x1203));
  }
}

// The scaled count is multiplied by the span, so a zero span cancels even a wrapped count and
// leaves exactly the low.
TEST(Linear, InputWithZeroSpanGivesLow) {
  for (uint32_t format : {kU16, kS16, kU32, kS32}) {
    for (uint32_t raw : {0u, 1u, 0xFFFFu, 0xFFFFFFFFu}) {
      EXPECT_OUTCOME(-3.5f, 0x00C0, In(SIGCOND_LIN, -3.5f, 0.0f, raw, format));
    }
  }
}

// The count is the value's share of the span times full scale, plus 0.5, truncated toward zero. At
// -0.002 that is -1.31 + 0.5 = -0.81, which gives 0; at -0.003 it is -1.47, which gives -1. Signed
// formats then subtract half the range.
TEST(Linear, Output) {
  const struct {
    int line;
    uint32_t format;
    float value;
    // The 32-bit rows scale by 2^32: 99.99999f lies 327.68 counts below the top, and adding 0.5
    // and truncating gives 2^32 - 328, or 0xFFFFFEB8.
    uint32_t expected;
  } cases[] = {
      {__LINE__, kU16, 0.0f, 0},
      {__LINE__, kU16, 50.0f, 0x00008000},
      {__LINE__, kU16, 100.0f, 0x0000FFFF},
      {__LINE__, kU16, -0.002f, 0},
      {__LINE__, kU16, -0.003f, 0xFFFFFFFFu},
      {__LINE__, kU16, 200.0f, 0x0001FFFE},  // not reduced to 16 bits
      {__LINE__, kS16, 0.0f, 0xFFFF8000u},
      {__LINE__, kS16, 50.0f, 0},
      {__LINE__, kS16, 100.0f, 0x00007FFF},
      {__LINE__, kS16, 100.001f, 0xFFFF8000u},  // count 65536: upper bits discarded
      {__LINE__, kS16, -0.003f, 0x00007FFF},    // count -1
      {__LINE__, kU32, 0.0f, 0},
      {__LINE__, kU32, 50.0f, 0x80000000u},
      {__LINE__, kU32, 99.99999f, 0xFFFFFEB8u},
      {__LINE__, kU32, -0.001f, 0xFFFF583Bu},
      {__LINE__, kS32, 0.0f, 0x80000000u},
      {__LINE__, kS32, 50.0f, 0},
      {__LINE__, kS32, 99.99999f, 0x7FFFFEB8},
      // The top of the range is the largest word, not one past it.
      {__LINE__, kU32, 100.0f, 0xFFFFFFFFu},
      {__LINE__, kS32, 100.0f, 0x7FFFFFFF},
      // Beyond the top the count wraps like any other out-of-range value.
      {__LINE__, kU32, 100.00001f, 0x00000148u},  // count 2^32 + 328
      {__LINE__, kS32, 200.0f, 0x80000000u},
      {__LINE__, kU32, 200.0f, 0},
      // Not a number, or beyond 64 bits: the count is 0, then offset.
      {__LINE__, kU16, kNaN, 0},
      {__LINE__, kS16, kNaN, 0xFFFF8000u},
      {__LINE__, kU32, kInf, 0},
      {__LINE__, kS32, kInf, 0x80000000u},
      {__LINE__, kS32, 1e30f, 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(static_cast<int32_t>(c.expected), 0x12C3,
                   Out(SIGCOND_LIN, 0.0f, 100.0f, c.value, c.format, 0x1203));
  }
}

// Dividing by this span would give 0/0 or an infinity, so the count is 0 for every value and only
// the signed offset shows in the word.
TEST(Linear, OutputWithZeroSpan) {
  const uint32_t expected[][2] = {
      {kU16, 0}, {kS16, 0xFFFF8000u}, {kU32, 0}, {kS32, 0x80000000u}};
  for (const auto& e : expected) {
    for (float value : {0.0f, 1.0f, -1.0f}) {
      EXPECT_OUTCOME(static_cast<int32_t>(e[1]), 0x00C0,
                     Out(SIGCOND_LIN, 0.0f, 0.0f, value, e[0]));
    }
  }
}

// Every 16-bit word, read and written back over two ranges, is itself again.
TEST(Linear, SixteenBitWordsRoundTrip) {
  // The second range runs from 4 to 20. One count there is about 0.00024, far coarser than a
  // float's spacing near 20, so no word is lost to rounding.
  const float ranges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}};
  for (const auto& range : ranges) {
    // The counter is wider than the word because a uint16_t could never exceed 0xFFFF and the loop
    // would not end.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
      const auto read = In(SIGCOND_LIN, range[0], range[1], word, kU16);
      ASSERT_EQ(static_cast<int32_t>(word),
                Out(SIGCOND_LIN, range[0], range[1], *read.value, kU16).value)
          << word;
      // Sign extension turns 0x8000 into 0xFFFF8000. Without it the word would read as count 65536
      // and come back as 0xFFFF8000, not as itself.
      const uint32_t signedWord = static_cast<uint32_t>(static_cast<int16_t>(word));
      const auto readSigned = In(SIGCOND_LIN, range[0], range[1], signedWord, kS16);
      ASSERT_EQ(static_cast<int32_t>(signedWord),
                Out(SIGCOND_LIN, range[0], range[1], *readSigned.value, kS16).value)
          << word;
    }
  }
}

}  // namespace
