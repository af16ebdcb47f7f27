// ua_status.h - the OPC UA StatusCode of a KVRSig quality word.
//
// The low byte of a quality word follows the OPC Data Access layout
// QQSSSSLL: quality (bits 7-6), substatus (5-2), limit (1-0). OPC UA Part 8,
// Annex A (the COM wrapper's quality mapping) maps it onto a StatusCode: the
// quality and substatus choose the code, the limit bits become the
// StatusCode's limit bits (bits 8-9), with the info type (bits 10-11) set to
// DataValue whenever a limit bit is set. The host's high byte is not part of
// the mapping. The code values are those of the OPC Foundation's StatusCode
// table.
//
// Header only, C++17 or later, nothing but the library's public header (for
// the quality word's field masks): the tool, the Modbus poller and the Python
// extension all include this one file, so a quality means the same StatusCode
// everywhere.
#ifndef KVRSIG_HOST_UA_STATUS_H
#define KVRSIG_HOST_UA_STATUS_H

#include <cstdint>

#include "kvrsig.h"

namespace kvrsig {

// StatusCode limit bits and the DataValue info type.
constexpr uint32_t kUaLimitLow = 0x00000100u;
constexpr uint32_t kUaLimitHigh = 0x00000200u;
constexpr uint32_t kUaLimitConstant = 0x00000300u;
constexpr uint32_t kUaLimitMask = 0x00000300u;
constexpr uint32_t kUaInfoTypeDataValue = 0x00000400u;

// The codes the mapping produces.
constexpr uint32_t kUaGood = 0x00000000u;
constexpr uint32_t kUaGoodLocalOverride = 0x00960000u;
constexpr uint32_t kUaUncertain = 0x40000000u;
constexpr uint32_t kUaUncertainLastUsableValue = 0x40900000u;
constexpr uint32_t kUaUncertainSensorNotAccurate = 0x40930000u;
constexpr uint32_t kUaUncertainEngineeringUnitsExceeded = 0x40940000u;
constexpr uint32_t kUaUncertainSubNormal = 0x40950000u;
constexpr uint32_t kUaBad = 0x80000000u;
constexpr uint32_t kUaBadNoCommunication = 0x80310000u;
constexpr uint32_t kUaBadWaitingForInitialData = 0x80320000u;
constexpr uint32_t kUaBadConfigurationError = 0x80890000u;
constexpr uint32_t kUaBadNotConnected = 0x808A0000u;
constexpr uint32_t kUaBadDeviceFailure = 0x808B0000u;
constexpr uint32_t kUaBadSensorFailure = 0x808C0000u;
constexpr uint32_t kUaBadOutOfService = 0x808D0000u;

namespace ua_status_detail {

// Severity and subcode (bits 31-16) of a low byte's quality and substatus.
constexpr uint32_t CodeOf(unsigned quality, unsigned substatus) {
  switch (quality) {
    case 3:  // good
      return substatus == 6 ? kUaGoodLocalOverride : kUaGood;
    case 1:  // uncertain
      switch (substatus) {
        case 1: return kUaUncertainLastUsableValue;
        case 4: return kUaUncertainSensorNotAccurate;   // sensor calibration
        case 5: return kUaUncertainEngineeringUnitsExceeded;
        case 6: return kUaUncertainSubNormal;
        default: return kUaUncertain;
      }
    case 0:  // bad
      switch (substatus) {
        case 1: return kUaBadConfigurationError;
        case 2: return kUaBadNotConnected;
        case 3: return kUaBadDeviceFailure;
        case 4: return kUaBadSensorFailure;
        case 5: return kUaBadOutOfService;  // last known value: Part 8 maps it so
        case 6: return kUaBadNoCommunication;
        case 7: return kUaBadOutOfService;
        case 8: return kUaBadWaitingForInitialData;
        default: return kUaBad;
      }
    default:
      // Quality bits 10 are no OPC Data Access quality: nothing vouches for
      // the value, so it is reported as bad.
      return kUaBad;
  }
}

}  // namespace ua_status_detail

// The StatusCode of a quality word. A substatus that OPC Data Access does not
// define for its quality (such as those MarkGood leaves when it sets the good
// bits over a failure: 0xCC, 0xD6) gives the quality's non-specific code, with
// the limit bits carried all the same.
constexpr uint32_t UaStatusOfQuality(uint16_t quality) {
  const uint32_t code = ua_status_detail::CodeOf((quality & KVRSIG_QUALITY_MASK) >> 6,
                                                 (quality & KVRSIG_SUBSTATUS_MASK) >> 2);
  const uint32_t limit = quality & KVRSIG_LIMIT_MASK;
  return limit == 0 ? code : code | (limit << 8) | kUaInfoTypeDataValue;
}

// The symbolic name of a StatusCode's severity and subcode, as OPC UA Part 8
// writes it ("Uncertain_EngineeringUnitsExceeded"), for the codes above;
// nullptr for any other code. The limit and info bits are not part of the name.
constexpr const char* UaStatusName(uint32_t status) {
  switch (status & 0xFFFF0000u) {
    case kUaGood: return "Good";
    case kUaGoodLocalOverride: return "Good_LocalOverride";
    case kUaUncertain: return "Uncertain";
    case kUaUncertainLastUsableValue: return "Uncertain_LastUsableValue";
    case kUaUncertainSensorNotAccurate: return "Uncertain_SensorNotAccurate";
    case kUaUncertainEngineeringUnitsExceeded: return "Uncertain_EngineeringUnitsExceeded";
    case kUaUncertainSubNormal: return "Uncertain_SubNormal";
    case kUaBad: return "Bad";
    case kUaBadNoCommunication: return "Bad_NoCommunication";
    case kUaBadWaitingForInitialData: return "Bad_WaitingForInitialData";
    case kUaBadConfigurationError: return "Bad_ConfigurationError";
    case kUaBadNotConnected: return "Bad_NotConnected";
    case kUaBadDeviceFailure: return "Bad_DeviceFailure";
    case kUaBadSensorFailure: return "Bad_SensorFailure";
    case kUaBadOutOfService: return "Bad_OutOfService";
    default: return nullptr;
  }
}

// "Low", "High" or "Constant" for a StatusCode's limit bits; nullptr when
// none is set.
constexpr const char* UaLimitName(uint32_t status) {
  switch (status & kUaLimitMask) {
    case kUaLimitLow: return "Low";
    case kUaLimitHigh: return "High";
    case kUaLimitConstant: return "Constant";
    default: return nullptr;
  }
}

static_assert(UaStatusOfQuality(0x00C0) == kUaGood, "good");
static_assert(UaStatusOfQuality(0x1256) == 0x40940600u, "the host's byte is not mapped");

}  // namespace kvrsig

#endif  // KVRSIG_HOST_UA_STATUS_H
