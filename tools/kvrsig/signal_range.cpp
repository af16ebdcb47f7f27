// signal_range.cpp - LO:HI ranges and the linear map between signal and
// engineering units.
#include "signal_range.h"

#include <cmath>
#include <limits>

namespace kvrsig_tool {

// Parses ranges typed as LO:HI and maps values linearly between a signal range and an engineering
// range. Text becomes a SignalRange first, which then either yields a span for the point or serves
// as the signal side of the two maps. The maps are inverses apart from rounding, work in double
// and round once at the end. They do not clamp, so values outside the range are extrapolated.
Parsed<SignalRange> ParseRangeText(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return {std::nullopt, "is not a range LO:HI (two numbers and one colon, as in 4:20)"};
  }
  const auto low = ParseEngineering(text.substr(0, colon));
  if (!low.value) return {std::nullopt, "has a low end " + Quote(text.substr(0, colon)) + " that " + low.error};
  const auto high = ParseEngineering(text.substr(colon + 1));
  if (!high.value) return {std::nullopt, "has a high end " + Quote(text.substr(colon + 1)) + " that " + high.error};
  if (!std::isfinite(*low.value) || !std::isfinite(*high.value)) {
    return {std::nullopt, "has an end that is not finite: a range needs finite ends"};
  }
  return {SignalRange{*low.value, *high.value}, {}};
}

std::optional<float> SpanOf(const SignalRange& range) {
  const double span = static_cast<double>(range.high) - static_cast<double>(range.low);
  // Written as a negated comparison so that NaN is refused too. The range -3e38:3e38 has finite
  // ends but a span of 6e38, which is refused.
  if (!(std::fabs(span) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
  return static_cast<float>(span);
}

float EngineeringOfSignal(const SignalRange& signal, float low, float span, float value) {
  // The ends must differ. On 4:20 with low 0 and span 100, a signal of 12 gives (12 - 4) / 16 *
  // 100 = 50.
  const double lo = signal.low, hi = signal.high;
  return static_cast<float>(static_cast<double>(low) +
                            (static_cast<double>(value) - lo) / (hi - lo) * static_cast<double>(span));
}

float SignalOfEngineering(const SignalRange& signal, float low, float span, float eng) {
  const double lo = signal.low, hi = signal.high;
  return static_cast<float>(lo + (static_cast<double>(eng) - static_cast<double>(low)) /
                                     static_cast<double>(span) * (hi - lo));
}

}  // namespace kvrsig_tool
