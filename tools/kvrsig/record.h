// record.h - one conversion as every output form prints it: the point's
// settings, what was passed, and what the call left behind.
#ifndef KVRSIG_TOOL_RECORD_H
#define KVRSIG_TOOL_RECORD_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "call.h"

namespace kvrsig_tool {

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
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_RECORD_H
