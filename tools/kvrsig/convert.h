// convert.h - what in, out, sweep, show, explain, roundtrip and check share:
// the parsed conversion settings and the way one result is written.
#ifndef KVRSIG_TOOL_CONVERT_H
#define KVRSIG_TOOL_CONVERT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "json.h"
#include "model.h"
#include "text.h"

namespace kvrsig_tool {

// The live-zero types give 0.8 of the raw scale to the range above the live
// zero (the fifth below it is the live zero itself).
constexpr double kLiveZeroShare = 0.8;

// A signal range, "4:20" for a 4 to 20 mA loop: mapped linearly onto the
// point's engineering range eguLow .. eguLow + eguSpan.
struct SignalRange {
  float low;
  float high;
};

struct Settings {
  uint32_t type = 0;
  std::string code;
  std::string description;
  float eguLow = 0.0f;
  float eguSpan = 100.0f;
  uint32_t rawFormat = 0;
  uint16_t quality = 0;
  std::optional<SignalRange> signal;
  bool signExtend = true;  // a 16-bit register of a signed 16-bit "Lin" point
  bool bits = false;
  bool csv = false;
  bool json = false;
};

// Parses every option; on a bad one complains and returns nothing.
std::optional<Settings> ParseSettings(const ConversionText& text);

// "LO:HI" as two finite floats.
Parsed<SignalRange> ParseRangeText(std::string_view text);

Call MakeCall(const Settings& s, Direction direction);

// One typed value parsed into the call: a raw word for in (a 16-bit register
// of a signed 16-bit "Lin" point sign-extended, as a host does), an
// engineering value for out (entered in signal units with --signal).
// `signal`, when given, receives an out value as typed in signal units.
bool ParseValue(const Settings& s, Direction direction, std::string_view text, Call& call, std::string* error,
                float* signal = nullptr);

// The engineering value of a signal-unit value, and back, rounded once to
// float32.
float EngineeringOfSignal(const Settings& s, float signal);
float SignalOfEngineering(const Settings& s, float eng);

// How the type reads a raw word, for showing it in decimal: signed for the
// types that read it signed, unsigned otherwise.
bool ReadsRawSigned(const Settings& s);

// One converted value as a line (no newline; JSON with its newline). `line`
// is the value's number, used by the CSV and JSON forms.
// `signal`: the out value as typed in signal units, with --signal.
void AppendRow(std::string& out, const Settings& s, Direction direction, const Call& call, const Result& result,
               uint64_t line, std::optional<float> signal = std::nullopt);
std::string CsvHeader(const Settings& s, Direction direction);

// The fields of one conversion for the JSON forms.
ConversionRecord RecordOf(const Settings& s, const Call& call, const Result& result, uint64_t line,
                          std::optional<float> signal = std::nullopt);

// The result alone: "50.01221 (bits 0x42480C80)", "3071 (0x00000BFF)" or
// "not written".
std::string DescribeResult(const Settings& s, Direction direction, const Result& result);

// "0x0056 uncertain, engineering units exceeded, high limited; OPC UA
// 0x40940600 Uncertain_EngineeringUnitsExceeded"
std::string DescribeQualityAndStatus(uint16_t quality);

// What one raw count is worth in engineering units under the settings'
// span, near raw word `raw` (it varies along a square-root scale); nothing
// for "None", which does not scale.
std::optional<double> CountWorth(const Settings& s, uint32_t raw);

// The raw scale of the type in its format: the first and last count, as
// signed numbers; nothing for "None".
struct RawScale {
  int64_t first;
  int64_t last;
};
std::optional<RawScale> ScaleOf(const Settings& s);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_CONVERT_H
