// The OPC UA status of every quality low byte, and the register rule, checked
// against tables written from the OPC Foundation's own StatusCode table and
// OPC UA Part 8's quality mapping, and against the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/registers.h"
#include "host/ua_status.h"
#include "kvrsig.h"

namespace {

// OPC Data Access's named qualities (quality and substatus, QQSSSS00) and
// the StatusCode each maps to, with the code's value from the OPC
// Foundation's StatusCode table.
struct Named {
  unsigned qualitySubstatus;
  const char* daName;
  uint32_t code;
  const char* uaName;
};
constexpr Named kNamed[] = {
    {0xC0, "GOOD", 0x00000000, "Good"},
    {0xD8, "LOCAL_OVERRIDE", 0x00960000, "Good_LocalOverride"},
    {0x40, "UNCERTAIN", 0x40000000, "Uncertain"},
    {0x44, "LAST_USABLE", 0x40900000, "Uncertain_LastUsableValue"},
    {0x50, "SENSOR_CAL", 0x40930000, "Uncertain_SensorNotAccurate"},
    {0x54, "EGU_EXCEEDED", 0x40940000, "Uncertain_EngineeringUnitsExceeded"},
    {0x58, "SUB_NORMAL", 0x40950000, "Uncertain_SubNormal"},
    {0x00, "BAD", 0x80000000, "Bad"},
    {0x04, "CONFIG_ERROR", 0x80890000, "Bad_ConfigurationError"},
    {0x08, "NOT_CONNECTED", 0x808A0000, "Bad_NotConnected"},
    {0x0C, "DEVICE_FAILURE", 0x808B0000, "Bad_DeviceFailure"},
    {0x10, "SENSOR_FAILURE", 0x808C0000, "Bad_SensorFailure"},
    {0x14, "LAST_KNOWN", 0x808D0000, "Bad_OutOfService"},
    {0x18, "COMM_FAILURE", 0x80310000, "Bad_NoCommunication"},
    {0x1C, "OUT_OF_SERVICE", 0x808D0000, "Bad_OutOfService"},
    {0x20, "WAITING_FOR_INITIAL_DATA", 0x80320000, "Bad_WaitingForInitialData"},
};

// The non-specific code of each quality (bits 7-6), for the substatus
// values OPC Data Access leaves undefined; quality 10 is none of its own.
constexpr uint32_t kNonSpecific[4] = {0x80000000, 0x40000000, 0x80000000, 0x00000000};

TEST(UaStatus, EveryLowByte) {
  for (unsigned low = 0; low < 256; ++low) {
    uint32_t expected = kNonSpecific[low >> 6];
    const char* name = nullptr;
    for (const auto& row : kNamed) {
      if (row.qualitySubstatus == (low & 0xFCu)) {
        expected = row.code;
        name = row.uaName;
      }
    }
    const uint32_t limit = low & 0x3u;
    if (limit != 0) expected |= limit << 8 | 0x400u;  // limit bits, info type DataValue
    const uint32_t got = kvrsig::UaStatusOfQuality(static_cast<uint16_t>(low));
    EXPECT_EQ(got, expected) << std::hex << "low byte 0x" << low;
    // The host's high byte never changes the status.
    EXPECT_EQ(kvrsig::UaStatusOfQuality(static_cast<uint16_t>(0xA500u | low)), got) << std::hex << low;
    ASSERT_NE(kvrsig::UaStatusName(got), nullptr) << std::hex << low;
    if (name) {
      EXPECT_STREQ(kvrsig::UaStatusName(got), name) << std::hex << low;
    }
  }
}

TEST(UaStatus, TheWordsTheLibraryMakes) {
  struct Case {
    uint16_t quality;
    uint32_t status;
    const char* name;
  };
  const Case cases[] = {
      {0x00C0, 0x00000000, "Good"},
      {0x0056, 0x40940600, "Uncertain_EngineeringUnitsExceeded"},  // high limited
      {0x0010, 0x808C0000, "Bad_SensorFailure"},
      {0x0013, 0x808C0700, "Bad_SensorFailure"},  // limit bits kept: constant
      {0x000C, 0x808B0000, "Bad_DeviceFailure"},
      {0x0004, 0x80890000, "Bad_ConfigurationError"},
      {0x0007, 0x80890700, "Bad_ConfigurationError"},
      {0x0018, 0x80310000, "Bad_NoCommunication"},
      // MarkGood over an old failure leaves substatus bits good does not define.
      {0x00CC, 0x00000000, "Good"},
      {0x00D6, 0x00000600, "Good"},
      {0x00D1, 0x00000500, "Good"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvrsig::UaStatusOfQuality(c.quality), c.status) << std::hex << c.quality;
    EXPECT_STREQ(kvrsig::UaStatusName(c.status), c.name) << std::hex << c.quality;
  }
  EXPECT_STREQ(kvrsig::UaLimitName(0x40940600), "High");
  EXPECT_STREQ(kvrsig::UaLimitName(0x808C0500), "Low");
  EXPECT_STREQ(kvrsig::UaLimitName(0x808C0700), "Constant");
  EXPECT_EQ(kvrsig::UaLimitName(0x808C0000), nullptr);
  EXPECT_EQ(kvrsig::UaStatusName(0x80AB0000), nullptr);  // not one the mapping gives
}

float ReadLin(uint32_t raw, uint32_t format) {
  float result = -7.0f;
  uint16_t quality = 0;
  InputSigCond32(SIGCOND_LIN, 0.0f, 100.0f, raw, &result, format, &quality);
  return result;
}

TEST(Registers, SignedSixteenBitLinIsSignExtended) {
  struct Case {
    uint32_t type, format, word, raw;
  };
  const Case cases[] = {
      {SIGCOND_LIN, RAW_SIGNED, 0xFFFF, 0xFFFFFFFF},
      {SIGCOND_LIN, RAW_SIGNED, 0x8000, 0xFFFF8000},
      {SIGCOND_LIN, RAW_SIGNED, 0x7FFF, 0x7FFF},
      {SIGCOND_LIN, RAW_SIGNED, 0, 0},
      {SIGCOND_LIN, RAW_SIGNED, 0x10000, 0x10000},        // not one register
      {SIGCOND_LIN, RAW_SIGNED, 0xFFFF8000, 0xFFFF8000},  // already a 32-bit word
      {SIGCOND_LIN, RAW_SIGNED | RAW_32BIT, 0xFFFF, 0xFFFF},
      {SIGCOND_LIN, 0, 0xFFFF, 0xFFFF},
      {SIGCOND_LIN, RAW_32BIT, 0xFFFF, 0xFFFF},
      {SIGCOND_NONE, RAW_SIGNED, 0xFFFF, 0xFFFFFFFF},     // "None" reads the whole word, signed
      {SIGCOND_NONE, RAW_SIGNED, 0xFF38, 0xFFFFFF38},
      {SIGCOND_NONE, RAW_SIGNED | RAW_32BIT, 0xFFFF, 0xFFFF},
      {SIGCOND_NONE, 0, 0xFFFF, 0xFFFF},
      {SIGCOND_12AL, RAW_SIGNED, 0xFFFF, 0xFFFF},
      {SIGCOND_LZ15, RAW_SIGNED, 0x8000, 0x8000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvrsig::RawWordOfRegister(c.type, c.format, c.word), c.raw)
        << std::hex << c.type << " " << c.format << " " << c.word;
  }
  // What the rule is for: register 0xFFFF of a signed 16-bit point is -1,
  // which the library reads as one count below the middle of the range,
  // exactly as it reads the int32_t -1.
  const uint32_t raw = kvrsig::RawWordOfRegister(SIGCOND_LIN, RAW_SIGNED, 0xFFFF);
  EXPECT_EQ(ReadLin(raw, RAW_SIGNED), ReadLin(static_cast<uint32_t>(int32_t{-1}), RAW_SIGNED));
  EXPECT_LT(ReadLin(raw, RAW_SIGNED), 50.0f);
  EXPECT_GT(ReadLin(0xFFFF, RAW_SIGNED), 100.0f);  // what the unextended word would read
}

}  // namespace
