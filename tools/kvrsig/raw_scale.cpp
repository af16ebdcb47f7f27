// raw_scale.cpp - raw scales from the type facts.
#include "raw_scale.h"

#include <cmath>
#include <limits>

#include "kvrsig.h"
#include "type_facts.h"

namespace kvrsig_tool {

std::optional<RawScale> ScaleOf(const PointConfig& p) {
  const TypeFacts* f = Facts(p.type);
  switch (f->family) {
    case TypeFamily::kNone:
      return std::nullopt;
    case TypeFamily::kLinear: {
      const bool is32 = (p.format & RAW_32BIT) != 0;
      if (p.format & RAW_SIGNED) {
        return is32 ? RawScale{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}
                    : RawScale{-32768, 32767};
      }
      return is32 ? RawScale{0, std::numeric_limits<uint32_t>::max()} : RawScale{0, 65535};
    }
    case TypeFamily::kLiveZero:
      return RawScale{static_cast<int64_t>(f->liveZero), static_cast<int64_t>(f->fullScale)};
    case TypeFamily::kBcd:
      return f->digits == 4 ? RawScale{0, 0x9999} : RawScale{0, 0x999};
    default:
      return RawScale{0, static_cast<int64_t>(f->fullScale)};
  }
}

std::optional<double> CountWorth(const PointConfig& p, uint32_t raw) {
  const TypeFacts* f = Facts(p.type);
  const double span = p.span;
  switch (f->family) {
    case TypeFamily::kNone:
      return std::nullopt;
    case TypeFamily::kLinear:
      return span / ((p.format & RAW_32BIT) ? 4294967296.0 : 65535.0);
    case TypeFamily::kLiveZero:
      return span / (kLiveZeroShare * f->fullScale);
    case TypeFamily::kSquareRoot: {
      // The slope of the root between this count and the next one.
      const double r = static_cast<double>(static_cast<int32_t>(raw) < 0 ? 0 : static_cast<int32_t>(raw));
      return span * (std::sqrt((r + 1.0) / f->fullScale) - std::sqrt(r / f->fullScale));
    }
    default:
      return span / f->fullScale;
  }
}

std::optional<ScaledRange> RangeOfScale(const PointConfig& p, double scale, double offset, std::string* why) {
  const TypeFacts* f = Facts(p.type);
  const auto ends = ScaleOf(p);
  if (!ends) {
    *why = "None does not scale its raw word: give its range as low and span";
    return std::nullopt;
  }
  // The counts the span stands for: the whole word for "Lin" (65535 steps
  // in 16 bits, 2^32 in 32), the part above the live zero for the live-zero
  // types, the full scale (in decimal digits for BCD) for the others.
  double counts = f->fullScale;
  double first = static_cast<double>(ends->first);
  if (f->family == TypeFamily::kLinear) {
    counts = (p.format & RAW_32BIT) ? 4294967296.0 : 65535.0;
  } else if (f->family == TypeFamily::kLiveZero) {
    counts = f->fullScale - f->liveZero;
  } else if (f->family == TypeFamily::kBcd) {
    first = 0.0;
  }
  const double low = first * scale + offset;
  const double span = counts * scale;
  const double limit = static_cast<double>(std::numeric_limits<float>::max());
  if (!(std::fabs(low) <= limit) || !(std::fabs(span) <= limit)) {
    *why = "gives a range beyond the float range";
    return std::nullopt;
  }
  return ScaledRange{static_cast<float>(low), static_cast<float>(span)};
}

}  // namespace kvrsig_tool
