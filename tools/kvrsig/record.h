// record.h - one conversion as every output form prints it: the point's
// settings, what was passed, and what the call left behind.
#ifndef KVRSIG_TOOL_RECORD_H
#define KVRSIG_TOOL_RECORD_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "call.h"

namespace kvrsig_tool {

// A value the tool reads itself, in a format of the point's own (a float,
// a 64-bit integer, text, a bit) rather than through a conditioning type.
// Unscaled numbers keep their own kind, so that every output shows them
// exactly as read (a float32 as the shortest float, a 64-bit integer digit
// for digit); a scaled one is a double.
struct OwnValue {
  enum class Kind { kFloat, kDouble, kSigned, kUnsigned, kText };
  Kind kind = Kind::kDouble;
  float f = 0.0f;
  double d = 0.0;
  int64_t i = 0;
  uint64_t u = 0;
  std::string text;
  // raw: the bits of the registers joined (up to 64), the register of a bit,
  // a coil's 0 or 1; none for text. raw_signed: a signed integer's reading.
  std::optional<uint64_t> raw;
  bool rawSigned = false;
};

// Where a point read from a device (poll, write) was found, and when.
struct DeviceReading {
  std::string_view name;
  uint64_t unit = 0;
  std::string_view table;         // "holding", "input", "coil" or "discrete"
  uint32_t address = 0;           // 0-based protocol address
  std::span<const uint16_t> words;  // the registers read; empty when the read failed
  std::string_view time;          // ISO 8601, UTC, to the millisecond
  int64_t unixMs = 0;             // the same instant in milliseconds since 1970
  std::string_view error;         // why the read failed; empty when it did not
};

// What a write sent (kvrsig write), printed beside the point read back.
struct WriteFields {
  float value = 0.0f;                   // the engineering value (conditioned points)
  const OwnValue* own = nullptr;        // the value written (a format of the point's own)
  uint64_t raw = 0;                     // the raw word (own formats: the registers' bits)
  bool rawSigned = false;               // text shows the raw word signed
  std::span<const uint16_t> registers;  // the registers (a coil: its 0 or 1) sent, in wire order
  bool forced = false;                  // written past the point's range with --force
  bool clamped = false;                 // the conversion limited the value asked: value is what the word stands for
  float asked = 0.0f;                   // conditioned points: the engineering value asked for
  std::string_view request;             // "unit 1 holding 5-6", for the text form
};

// What a check row expected of its conversion (kvrsig check --json).
struct CheckFields {
  std::string_view name;
  std::string_view expect;  // as the list gives it
  std::optional<uint16_t> expectQuality;
  std::string_view mismatch;  // why the row does not hold; empty when it does
  // Both printed, null for the one not given, when either is.
  std::optional<float> tolerance;
  std::optional<uint64_t> toleranceCounts;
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
  const OwnValue* own = nullptr;          // a value read in a format of the point's own
  const WriteFields* write = nullptr;     // write: what was sent
  const CheckFields* check = nullptr;     // check: what the row expected
  // No raw word was read (a device read that failed): raw and value are
  // null, and the result is the quality alone.
  bool NoRaw() const { return device && device->words.empty(); }
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_RECORD_H
