// settings.h - the conversion options of in, out, sweep, explain and
// roundtrip: as typed, and parsed into one point with what the command does
// around it.
#ifndef KVRSIG_TOOL_SETTINGS_H
#define KVRSIG_TOOL_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call.h"
#include "point_config.h"
#include "printers.h"
#include "signal_range.h"

namespace kvrsig_tool {

// The conversion options as typed.
struct ConversionText {
  std::string type;
  std::string low = "0";
  std::string span = "100";
  std::string range;   // "LO:HI", instead of --low and --span
  std::string scale;   // value = raw * scale + offset, instead of --low and --span
  std::string offset;
  std::string signal;  // "LO:HI", the signal range mapped onto the point's range
  std::string quality = "0";
  bool isSigned = false;
  bool is32Bit = false;
  bool noSignExtend = false;  // raw words as typed, no 16-bit register rule
  bool bits = false;
  bool csv = false;
  bool json = false;
};

struct Settings {
  PointConfig point;
  std::string description;  // the type's, from the catalogue
  uint16_t quality = 0;     // the word passed in
  std::optional<SignalRange> signal;
  bool signExtend = true;  // a 16-bit register of a signed 16-bit "Lin" point
  bool bits = false;
  bool csv = false;
  bool json = false;
};

// Parses every option; on a bad one complains and returns nothing.
std::optional<Settings> ParseSettings(const ConversionText& text);

inline Call CallOf(const Settings& s, Direction direction) { return CallOf(s.point, direction, s.quality); }

// One typed value parsed into the call: a raw word for in (a 16-bit register
// of a signed 16-bit "Lin" point sign-extended, as a host does), an
// engineering value for out (entered in signal units with --signal).
// `signal`, when given, receives an out value as typed in signal units.
// `error` quotes the text as `quoting` says: escaped for a terminal, or
// verbatim for a JSON line, whose writer escapes it by RFC 8259.
bool ParseValue(const Settings& s, Direction direction, std::string_view text, Call& call, std::string* error,
                float* signal = nullptr, Quoting quoting = Quoting::kEscaped);

// The engineering value of a signal-unit value, and back (--signal given).
float EngineeringOfSignal(const Settings& s, float signal);
float SignalOfEngineering(const Settings& s, float eng);

// The record of one conversion; `signal` is an out value as typed in signal
// units (an in value's is worked out from the result).
ConversionRecord RecordOf(const Settings& s, const Call& call, const Result& result, uint64_t line,
                          std::optional<float> signal = std::nullopt);

OutputForm FormOf(const Settings& s);
PrintOptions PrintOptionsOf(const Settings& s, Direction direction);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_SETTINGS_H
