// reading.cpp - a device reading: made from the registers read, and into a
// conversion record.
#include "reading.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace kvrsig_tool {

// Turns the registers of one read, or its failure, into a Reading, and a Reading into the record
// the printers take. ReadPoint and FailReading overwrite the same Reading but leave its time to
// the caller, and both work on the point's PointQuality. RecordOfReading only lends views of the
// reading, which must outlive the record.
Instant Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  // Cut, not rounded, so 999.9 ms stays 999 and fits the three digits.
  const int ms = static_cast<int>(ts.tv_nsec / 1000000);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
  return {buf, static_cast<int64_t>(ts.tv_sec) * 1000 + ms};
}

void ReadPoint(const Point& p, const uint16_t* words, PointQuality& quality, Reading& r) {
  r.error.clear();
  r.words.assign(words, words + p.Words());
  if (p.IsConditioned()) {
    r.raw = RawOfRegisters(p, words);
    r.result = ConditionPoint(p, r.raw, quality);
  } else {
    r.raw = 0;
    r.result = ReadOwnValue(p, words, quality, r.own);
  }
}

void FailReading(const std::string& error, uint8_t low, PointQuality& quality, Reading& r) {
  r.error = error;
  // Empty words make NoRaw true, so the text line gives the error instead of a raw word from an
  // earlier read.
  r.words.clear();
  quality.MarkFailure(low);
  r.result = {false, 0, quality.Word()};
}

ConversionRecord RecordOfReading(const Point& p, int unit, const Reading& r, DeviceReading& device) {
  Call call = CallOf(p, Direction::kIn);
  call.raw = r.raw;
  ConversionRecord record = RecordOf(p, call, r.result, p.line);
  device.name = p.name;
  device.unit = static_cast<uint64_t>(unit);
  device.table = TableName(p.table);
  device.address = p.address;
  device.words = r.words;
  device.time = r.time.iso;
  device.unixMs = r.time.unixMs;
  device.error = r.error;
  record.device = &device;
  // Left null after a failed read, because r.own may still hold an earlier value.
  if (!p.IsConditioned() && !r.words.empty()) record.own = &r.own;
  return record;
}

PrintOptions DeviceOptions(const std::vector<Point>& points) {
  PrintOptions o;
  o.device = true;
  for (const Point& p : points) {
    // Measured after escaping, which can lengthen a name.
    o.nameWidth = std::max(o.nameWidth, ShownName(p.name).size());
    o.euWidth = std::max(o.euWidth, ShownName(p.eu).size());
  }
  return o;
}

}  // namespace kvrsig_tool
