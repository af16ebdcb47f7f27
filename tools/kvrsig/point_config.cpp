// point_config.cpp - the conversions of one point.
#include "point_config.h"

#include <cmath>

#include "kvrsig.h"
#include "text.h"
#include "type_facts.h"

namespace kvrsig_tool {

// Builds the call and the record of one conversion from a point's settings, and answers questions
// about raw words, formats and ranges. A caller takes a Call from CallOf, fills in raw or eng,
// runs the conversion and hands call and result to RecordOf, which copies them beside the point's
// settings. The functions keep no state; those that look for a problem return an empty string or
// nothing when there is none.
Call CallOf(const PointConfig& point, Direction direction, uint16_t quality) {
  Call call;
  call.direction = direction;
  call.type = point.type;
  call.eguLow = point.low;
  call.eguSpan = point.span;
  call.rawFormat = point.format;
  call.quality = quality;
  return call;
}

ConversionRecord RecordOf(const PointConfig& point, const Call& call, const Result& result, uint64_t line) {
  ConversionRecord r;
  r.line = line;
  r.direction = call.direction;
  r.type = point.type;
  r.code = point.code;
  r.low = point.low;
  r.span = point.span;
  r.format = point.format;
  r.eu = point.eu;
  r.rawIn = call.raw;
  r.valueIn = call.eng;
  r.result = result;
  r.rawSigned = ShowsRawSigned(point, call.direction);
  return r;
}

bool ReadsRawSigned(uint32_t type, uint32_t format) {
  // For these two types the sign comes from the format, so they are settled before the fact table
  // is asked; a type without facts counts as unsigned.
  if (type == SIGCOND_NONE || type == SIGCOND_LIN) return (format & RAW_SIGNED) != 0;
  const TypeFacts* facts = Facts(type);
  return facts && facts->readsSigned;
}

bool ShowsRawSigned(const PointConfig& point, Direction direction) {
  return direction == Direction::kIn ? ReadsRawSigned(point) : !WritesUnsigned32(point.type, point.format);
}

bool WritesUnsigned32(uint32_t type, uint32_t format) {
  return type == SIGCOND_LIN && !(format & RAW_SIGNED) && (format & RAW_32BIT);
}

bool IsLinearSigned16(uint32_t type, uint32_t format) {
  return type == SIGCOND_LIN && (format & RAW_SIGNED) && !(format & RAW_32BIT);
}

bool ReadsRawFormat(uint32_t type) { return type == SIGCOND_NONE || type == SIGCOND_LIN; }

std::string RawFormatProblem(uint32_t type, std::string_view code, uint32_t format) {
  // Format 0 goes with every type; only a set flag on a type that ignores the flags is refused.
  if (format == 0 || ReadsRawFormat(type)) return "";
  return std::string(code) + " does not read a raw format (only None and Lin do): give none";
}

std::string RangeEndProblem(float end) {
  return std::isfinite(end) ? "" : "is not finite: a point's range needs finite ends";
}

std::optional<RangeProblem> RangeProblemOf(float low, float span) {
  if (auto why = RangeEndProblem(low); !why.empty()) return RangeProblem{RangeEnd::kLow, std::move(why)};
  if (auto why = RangeEndProblem(span); !why.empty()) return RangeProblem{RangeEnd::kSpan, std::move(why)};
  // Two finite ends can still overflow together: low 3e38 plus span 1e38 is 4e38, past the float
  // limit of about 3.4e38, and the sum is infinite.
  if (!std::isfinite(low + span)) {
    return RangeProblem{RangeEnd::kTop, "low " + Shortest(low) + " plus span " + Shortest(span) +
                                            " is beyond the float range: a point's range needs a finite top"};
  }
  return std::nullopt;
}

bool IsBcd(uint32_t type) { return type == SIGCOND_3BCD || type == SIGCOND_4BCD; }

std::optional<uint32_t> RawFormatOfWord(std::string_view word) {
  if (word.empty()) return 0u;
  if (word == "signed") return RAW_SIGNED;
  if (word == "32bit") return RAW_32BIT;
  if (word == "signed32") return RAW_SIGNED | RAW_32BIT;
  return std::nullopt;
}

}  // namespace kvrsig_tool
