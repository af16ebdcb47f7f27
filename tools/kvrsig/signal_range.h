// signal_range.h - the arithmetic of ranges typed as LO:HI: a point's
// engineering range (--range) and the signal range mapped onto it
// (--signal, 4:20 for a 4 to 20 mA loop).
#ifndef KVRSIG_TOOL_SIGNAL_RANGE_H
#define KVRSIG_TOOL_SIGNAL_RANGE_H

#include <optional>
#include <string_view>

#include "text.h"

namespace kvrsig_tool {

struct SignalRange {
  float low;
  float high;
};

// "LO:HI" as two finite floats.
Parsed<SignalRange> ParseRangeText(std::string_view text);

// The span from low to high, the distance rounded once to float32; nothing
// when it passes the largest float.
std::optional<float> SpanOf(const SignalRange& range);

// A signal-unit value as an engineering value on the range low .. low +
// span, and back, each rounded once to float32.
float EngineeringOfSignal(const SignalRange& signal, float low, float span, float value);
float SignalOfEngineering(const SignalRange& signal, float low, float span, float eng);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_SIGNAL_RANGE_H
