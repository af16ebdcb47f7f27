// The two entry points: the quality word they mark, the unknown type they
// refuse, and the "None" conversion with its real-to-integer rule.
#include <gtest/gtest.h>

#include <cstdint>

#include "support.h"

namespace {

using namespace kvrsig_test;

TEST(Entry, UnknownTypeIsAConfigurationErrorWithTheResultUntouched) {
  struct Case {
    uint16_t qualityIn, qualityOut;
  };
  const Case qualities[] = {{0x1234, 0x1204}, {0xAB57, 0xAB07}, {0x00C3, 0x0007},
                            {0x0000, 0x0004}, {0xFFFF, 0xFF07}};
  for (SigCondType type : {21u, 22u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    for (const Case& q : qualities) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " quality " << q.qualityIn);
      EXPECT_OUTCOME(kUntouched, q.qualityOut, In(type, 0.0f, 100.0f, 2048, 0, q.qualityIn));
      EXPECT_OUTCOME(kUntouched, q.qualityOut,
                     Out(type, 0.0f, 100.0f, 50.0f, RAW_SIGNED | RAW_32BIT, q.qualityIn));
    }
  }
}

// The header lets a host pass no result location with an unknown type.
TEST(Entry, UnknownTypeNeverDereferencesTheResultPointer) {
  for (SigCondType type : {21u, 0xFFFFFFFFu}) {
    uint16_t quality = 0x12C3;
    InputSigCond32(type, 0.0f, 100.0f, 2048, nullptr, 0, &quality);
    EXPECT_EQ(0x1207, quality);
    quality = 0x12C3;
    OutputSigCond32(type, 0.0f, 100.0f, 50.0f, nullptr, 0, &quality);
    EXPECT_EQ(0x1207, quality);
  }
}

TEST(Entry, KnownTypesMarkTheWordGoodAndKeepTheRest) {
  // Output routines never see the word: only the good bits are ORed in.
  const uint16_t words[][2] = {{0x0000, 0x00C0}, {0x120C, 0x12CC}, {0x0056, 0x00D6},
                               {0xFF3F, 0xFFFF}, {0x8001, 0x80C1}};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    for (const auto& w : words) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " quality " << w[0]);
      for (float value : {0.0f, 50.0f, -1e30f, kNaN}) {
        EXPECT_EQ(w[1], Out(type, 0.0f, 100.0f, value, 0, w[0]).quality);
      }
    }
  }
  EXPECT_OUTCOME(0.0f, 0x00C0, In(SIGCOND_12BN, 0.0f, 100.0f, 0, 0, 0x0000));
}

TEST(Entry, TypesThatShareAnOutputRoutineWriteAlike) {
  const SigCondType pairs[][2] = {
      {SIGCOND_12BN, SIGCOND_12AL}, {SIGCOND_13BN, SIGCOND_13AL}, {SIGCOND_8BN, SIGCOND_8AL},
      {SIGCOND_15BN, SIGCOND_15RN}, {SIGCOND_12BN, SIGCOND_12CL}};
  const float ranges[][2] = {{0.0f, 100.0f}, {-50.0f, 7.5f}, {4.0f, -16.0f}, {1.0f, 0.0f}};
  const float values[] = {0.0f, 0.5f, 33.3f, 100.0f, -2.5f, 1e9f, -1e20f, kInf, kNaN};
  for (const auto& pair : pairs) {
    for (const auto& range : ranges) {
      for (float value : values) {
        EXPECT_EQ(Out(pair[0], range[0], range[1], value).value,
                  Out(pair[1], range[0], range[1], value).value)
            << pair[0] << " vs " << pair[1] << " at " << value;
      }
    }
  }
}

TEST(None, ReadsTheWholeWordSignedOrUnsigned) {
  struct Case {
    int line;
    uint32_t raw;
    uint32_t format;
    float expected;
  };
  const Case cases[] = {
      {__LINE__, 0xFFFFFFFFu, RAW_SIGNED, -1.0f},
      {__LINE__, 0xFFFFFFFFu, 0, 4294967296.0f},  // nearest float to 4294967295
      {__LINE__, 0xFFFFFFFFu, RAW_32BIT, 4294967296.0f},
      {__LINE__, 0xFFFFFFFFu, RAW_SIGNED | RAW_32BIT, -1.0f},
      {__LINE__, 0xFFFFFFFFu, 0x3FFFFFFFu, 4294967296.0f},  // other bits ignored
      {__LINE__, 0x80000000u, RAW_SIGNED, -2147483648.0f},
      {__LINE__, 0x80000000u, 0, 2147483648.0f},
      {__LINE__, 16777217u, 0, 16777216.0f},
      {__LINE__, 16777217u, RAW_SIGNED, 16777216.0f},
      {__LINE__, 16777219u, 0, 16777220.0f},
      {__LINE__, 16777219u, RAW_SIGNED, 16777220.0f},
      {__LINE__, 0u, RAW_SIGNED, 0.0f},
      {__LINE__, 0x7FFFFFFFu, RAW_SIGNED, 2147483648.0f},
      {__LINE__, 0xFF000001u, RAW_SIGNED, -16777215.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The range plays no part.
    EXPECT_OUTCOME(c.expected, 0x00C0, In(SIGCOND_NONE, 0.0f, 100.0f, c.raw, c.format));
    EXPECT_OUTCOME(c.expected, 0x00C0, In(SIGCOND_NONE, -7.0f, 0.0f, c.raw, c.format));
  }
}

// The real-to-integer rule, seen through "None": truncation toward zero to
// 64 bits, low 32 bits kept; NaN, infinities and values beyond 64 bits are 0.
TEST(None, WritesTheTruncatedValueModulo2To32) {
  struct Case {
    int line;
    float value;
    int32_t expected;
  };
  const Case cases[] = {
      {__LINE__, -1.7f, -1},
      {__LINE__, 2.5f, 2},
      {__LINE__, 2.9999f, 2},
      {__LINE__, -2.5f, -2},
      {__LINE__, -0.9f, 0},
      {__LINE__, -0.0f, 0},
      {__LINE__, 1e-40f, 0},  // subnormal
      {__LINE__, 2147483520.0f, 2147483520},
      {__LINE__, 2147483648.0f, INT32_MIN},
      {__LINE__, 3e9f, static_cast<int32_t>(0xB2D05E00u)},
      {__LINE__, 5e9f, 705032704},
      {__LINE__, -3e9f, 1294967296},
      {__LINE__, 4294967296.0f, 0},
      {__LINE__, 1099514773504.0f, 3145728},    // 2^40 + 3 * 2^20: only the low 32 bits
      {__LINE__, -1099514773504.0f, -3145728},
      {__LINE__, 9.2233715e18f, 0},   // 2^63 does not fit
      {__LINE__, -9.2233715e18f, 0},  // -2^63 fits; its low 32 bits are 0
      {__LINE__, 9.2233709e18f, 0},   // largest float below 2^63: 0x7FFFFF8000000000
      {__LINE__, 1e19f, 0},
      {__LINE__, -1e19f, 0},
      {__LINE__, 3.4028235e38f, 0},
      {__LINE__, kInf, 0},
      {__LINE__, -kInf, 0},
      {__LINE__, kNaN, 0},
      {__LINE__, -kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_OUTCOME(c.expected, 0x00C0, Out(SIGCOND_NONE, 0.0f, 100.0f, c.value));
    EXPECT_OUTCOME(c.expected, 0x00C0, Out(SIGCOND_NONE, 55.0f, 0.0f, c.value, RAW_SIGNED));
  }
}

// The raw format flags belong to "None" and "Lin"; every other type ignores
// them, on every path: its words on the scale, beyond either end, at the
// live zeros' and the digits' limits. (The entry point looks a type's row up
// by type and format.)
TEST(Entry, FormatFlagsChangeNoOtherType) {
  const uint32_t raws[] = {0u,     255u,   256u,   799u,   800u,   818u,        819u,
                           4000u,  4001u,  4095u,  4096u,  6552u,  6553u,       9999u,
                           10000u, 32766u, 32767u, 32768u, 0x999u, 0x9999u,     0xA00u,
                           0xB000u, 0x80000000u + 800u,    0x7FFFFFFFu,         0xFFFFFFFFu};
  const float values[] = {-3.3f, 0.0f, 50.0f, 100.0f, 150.0f, kNaN, kInf};
  for (SigCondType type = 1; type < SIGCOND_COUNT; ++type) {
    if (type == SIGCOND_LIN) continue;
    for (uint32_t format : {RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " format " << format);
      for (uint32_t raw : raws) {
        const auto plain = In(type, 0.0f, 100.0f, raw, 0, 0x1200);
        const auto flagged = In(type, 0.0f, 100.0f, raw, format, 0x1200);
        EXPECT_EQ(plain.value.has_value(), flagged.value.has_value()) << raw;
        if (plain.value && flagged.value) {
          EXPECT_EQ(Bits(*plain.value), Bits(*flagged.value)) << raw;
        }
        EXPECT_EQ(plain.quality, flagged.quality) << raw;
      }
      for (float value : values) {
        EXPECT_EQ(Out(type, 0.0f, 100.0f, value).value, Out(type, 0.0f, 100.0f, value, format).value)
            << value;
      }
    }
  }
}

}  // namespace
