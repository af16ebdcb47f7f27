// record.h - one conversion as every output form prints it: the point's
// settings, what was passed, and what the call left behind.
#ifndef KVRSIG_TOOL_RECORD_H
#define KVRSIG_TOOL_RECORD_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>

#include "call.h"

namespace kvrsig_tool {

// Where a point read from a device (poll, write) was found, and when.
struct DeviceReading {
  std::string_view name;
  uint64_t unit = 0;
  std::string_view table;         // "holding" or "input"
  uint32_t address = 0;           // 0-based protocol address
  std::span<const uint16_t> words;  // the registers read; empty when the read failed
  std::string_view time;          // ISO 8601, UTC, to the millisecond
  int64_t unixMs = 0;             // the same instant in milliseconds since 1970
  std::string_view error;         // why the read failed; empty when it did not
};

struct ConversionRecord {
  uint64_t line = 0;
  Direction direction = Direction::kIn;
  uint32_t type = 0;
  std::string_view code;
  float low = 0.0f;
  float span = 100.0f;
  uint32_t format = 0;
  std::string_view eu;   // empty: no engineering unit named
  uint32_t rawIn = 0;    // the raw word passed (in)
  float valueIn = 0.0f;  // the engineering value passed (out)
  Result result;
  std::optional<double> signal;  // the value in signal units
  bool rawSigned = false;        // add raw_signed: the word read signed (point.h's ShowsRawSigned)
  const DeviceReading* device = nullptr;  // poll and write: the point's device fields
  // No raw word was read (a device read that failed): raw and value are
  // null, and the result is the quality alone.
  bool NoRaw() const { return device && device->words.empty(); }
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_RECORD_H
