// raw_scale.h - a point's raw scale: its first and last count, and what one
// count is worth in engineering units.
#ifndef KVRSIG_TOOL_RAW_SCALE_H
#define KVRSIG_TOOL_RAW_SCALE_H

#include <cstdint>
#include <optional>
#include <string>

#include "point_config.h"

namespace kvrsig_tool {

// The first and last count of the type in its format, as signed numbers.
struct RawScale {
  int64_t first;
  int64_t last;
};
// Nothing for "None", which has no scale of its own.
std::optional<RawScale> ScaleOf(const PointConfig& point);

// What one raw count is worth in engineering units under the point's span,
// near raw word `raw` (it varies along a square-root scale); nothing for
// "None", which does not scale.
std::optional<double> CountWorth(const PointConfig& point, uint32_t raw);

// A range given by scale and offset: value = count * scale + offset at the
// two ends of the type's raw scale (the first count, and the count a full
// span stands for), translated once into low and span, each worked in
// double and rounded once to float. Nothing for "None", which does not
// scale; `why` says so.
struct ScaledRange {
  float low;
  float span;
};
std::optional<ScaledRange> RangeOfScale(const PointConfig& point, double scale, double offset, std::string* why);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_RAW_SCALE_H
