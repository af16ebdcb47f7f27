// reading.cpp - a device reading made into a conversion record.
#include "reading.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "output.h"
#include "text.h"

namespace kvrsig_tool {

Instant Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  const int ms = static_cast<int>(ts.tv_nsec / 1000000);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
  return {buf, static_cast<int64_t>(ts.tv_sec) * 1000 + ms};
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
  return record;
}

PrintOptions DeviceOptions(const std::vector<Point>& points) {
  PrintOptions o;
  o.device = true;
  for (const Point& p : points) {
    o.nameWidth = std::max(o.nameWidth, ShownName(p.name).size());
    o.euWidth = std::max(o.euWidth, ShownName(p.eu).size());
  }
  return o;
}

std::string WordsText(const std::vector<uint16_t>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += Hex(words[i], 4);
  }
  return out;
}

// Flushed after each cycle, so that a live poll shows each cycle as it
// ends; output that cannot be written ends the poll at once.
bool Flush() { return FinishOutput(kExitOk) == kExitOk; }

}  // namespace kvrsig_tool
