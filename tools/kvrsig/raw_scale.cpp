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

}  // namespace kvrsig_tool
