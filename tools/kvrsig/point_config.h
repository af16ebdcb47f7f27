// point_config.h - one data point's conversion settings, the same wherever a point
// comes from (the command line, a row of a list, a polled point), and the
// conversions of one point: its call, its record, how it reads a raw word.
#ifndef KVRSIG_TOOL_POINT_CONFIG_H
#define KVRSIG_TOOL_POINT_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call.h"
#include "host/registers.h"
#include "record.h"

namespace kvrsig_tool {

struct PointConfig {
  uint32_t type = 0;
  std::string code;     // the type's code as the catalogue gives it, "12AL"
  float low = 0.0f;     // eguLow
  float span = 100.0f;  // eguSpan
  uint32_t format = 0;  // RawFormatFlags
  std::string eu;       // the engineering unit ("degC"); empty: none given
};

// The call of one conversion of the point, with an incoming quality word of
// `quality`; the value (raw or engineering) is the caller's to fill in.
Call CallOf(const PointConfig& point, Direction direction, uint16_t quality = 0);

// The fields of one conversion of the point, for the printers.
ConversionRecord RecordOf(const PointConfig& point, const Call& call, const Result& result, uint64_t line);

// How the type reads a raw word: signed for the types that read it signed
// ("None" and "Lin" as their format says), unsigned otherwise.
bool ReadsRawSigned(uint32_t type, uint32_t format);
inline bool ReadsRawSigned(const PointConfig& point) { return ReadsRawSigned(point.type, point.format); }

// Whether the point's raw word is shown read signed as well as unsigned
// (text shows it signed; CSV and JSON add raw_signed beside raw): in, where
// the type reads its word signed; out, wherever the word written is a signed
// 32-bit integer (every point but unsigned 32-bit "Lin").
bool ShowsRawSigned(const PointConfig& point, Direction direction);

// The raw word a write gives, as a number: unsigned for "Lin"'s unsigned
// 32-bit words, signed everywhere else (OutputSigCond32 writes a signed
// 32-bit integer, and a signed 16-bit "Lin" word comes back sign-extended).
bool WritesUnsigned32(uint32_t type, uint32_t format);
// A signed 16-bit "Lin" point, whose register is sign-extended to the word.
bool IsLinearSigned16(uint32_t type, uint32_t format);

// The raw word of a 16-bit register value as the point's type reads it: the
// host's register rule, shared with the Python binding.
using kvrsig::RawWordOfRegister;
// The BCD types: their words are read digit by digit, in hex.
bool IsBcd(uint32_t type);

// Whether the type reads a raw format at all: "None" (its sign, and in a
// list the 32-bit width that makes it two registers) and "Lin" (both bits).
// Every other type ignores the flags, so a format given for one is a
// mistake (a 32-bit "12AL" point would read two registers as one count).
bool ReadsRawFormat(uint32_t type);
// "" when `format` may go with `type`; otherwise why not, naming the type.
std::string RawFormatProblem(uint32_t type, std::string_view code, uint32_t format);

// The one rule for a point's range, wherever it is typed (a list's row, the
// command line): both ends finite, and the top, low + span as the host
// works it out in float, finite too. A range with an end that is not a
// number makes every value of the point one a plant cannot use (and a write
// would send the bottom).
enum class RangeEnd { kLow, kSpan, kTop };
struct RangeProblem {
  RangeEnd end;
  std::string why;  // follows the quoted end ("is not finite: ..."); the top's names both
};
std::optional<RangeProblem> RangeProblemOf(float low, float span);
// One end alone (a range's high): "" or why it cannot be one.
std::string RangeEndProblem(float end);

// The lists' words for a raw format: empty (0), "signed", "32bit" or
// "signed32"; nothing for any other word.
std::optional<uint32_t> RawFormatOfWord(std::string_view word);
inline constexpr const char* kRawFormatWords = "empty, signed, 32bit or signed32";

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_POINT_CONFIG_H
