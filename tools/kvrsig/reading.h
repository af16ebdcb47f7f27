// reading.h - one point read from a device, as poll and write print it:
// the registers, the conversion, when it was read and why it failed.
#ifndef KVRSIG_TOOL_READING_H
#define KVRSIG_TOOL_READING_H

#include <cstdint>
#include <string>
#include <vector>

#include "call.h"
#include "points.h"
#include "printers.h"
#include "record.h"

namespace kvrsig_tool {

// A moment on the wall clock, as the outputs give it.
struct Instant {
  std::string iso;     // ISO 8601 in UTC, to the millisecond: 2026-12-22T07:30:00.123Z
  int64_t unixMs = 0;  // the same moment in milliseconds since 1970
};
Instant Now();

struct Reading {
  Instant time;
  std::vector<uint16_t> words;  // empty when the read failed
  uint32_t raw = 0;
  Result result;
  std::string error;
};

// The record of a reading for the printers; `device` receives the point's
// device fields and must live as long as the record.
ConversionRecord RecordOfReading(const Point& point, int unit, const Reading& reading, DeviceReading& device);

// The print options of the device lines for `points`: their names' and
// units' widths, so that every line lines up.
PrintOptions DeviceOptions(const std::vector<Point>& points);

// "0x0BFF 0x1234": register words as text and CSV show them.
std::string WordsText(const std::vector<uint16_t>& words);

// Writes what is buffered; false when the output cannot be written.
bool Flush();

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_READING_H
