// reading.h - one point read from a device, as poll and write print it:
// the registers, the value (conditioned, or read in the point's own
// format), when it was read and why it failed.
#ifndef KVRSIG_TOOL_READING_H
#define KVRSIG_TOOL_READING_H

#include <cstdint>
#include <string>
#include <vector>

#include "call.h"
#include "device_point.h"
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
  std::vector<uint16_t> words;  // empty when the read failed (a coil's or input's bit: one word, 0 or 1)
  uint32_t raw = 0;             // a conditioned point's raw word
  OwnValue own;                 // a point the tool reads itself: its value
  Result result;
  std::string error;
};

// The registers read for `point` (from `words`, in wire order) made into
// its reading: conditioned through the library, or read in the point's own
// format, with the quality word the point keeps.
void ReadPoint(const Point& point, const uint16_t* words, PointQuality& quality, Reading& reading);

// A read that did not come back: no value, the quality bad with `low`.
void FailReading(const std::string& error, uint8_t low, PointQuality& quality, Reading& reading);

// The record of a reading for the printers; `device` receives the point's
// device fields and must live as long as the record.
ConversionRecord RecordOfReading(const Point& point, int unit, const Reading& reading, DeviceReading& device);

// The print options of the device lines for `points`: their names' and
// units' widths, so that every line lines up.
PrintOptions DeviceOptions(const std::vector<Point>& points);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_READING_H
