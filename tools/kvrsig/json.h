// json.h - the tool's machine-readable output: one JSON object per line
// (NDJSON), and the field names of a conversion, which every command that
// converts (in, out, sweep, check, poll) writes alike.
//
// Numbers are written so that they read back to the same float or double
// (the shortest such decimal). JSON has no NaN or infinity, so those are
// written as the strings "nan", "inf" and "-inf"; a NaN's sign and payload
// are not kept. Strings are escaped by RFC 8259 alone: quote, backslash and
// control characters as JSON escapes, valid UTF-8 as it is; a byte that is
// not part of valid UTF-8 (which a JSON text cannot hold) becomes U+FFFD,
// written \ufffd. No other escape is made up, so two different UTF-8
// strings never give the same JSON string.
#ifndef KVRSIG_TOOL_JSON_H
#define KVRSIG_TOOL_JSON_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record.h"

namespace kvrsig_tool {

void AppendJsonString(std::string& out, std::string_view text);

void AppendJsonFloat(std::string& out, float value);
void AppendJsonDouble(std::string& out, double value);
// A value of a point's own format as read: a float32 as the shortest float,
// a float64 so that it round-trips, an integer digit for digit, a string.
void AppendJsonOwnValue(std::string& out, const OwnValue& value);

// Builds one object onto the end of `out`: fields in the order they are
// added, End() closes it and ends the line.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  JsonObject& Int(std::string_view key, int64_t value);
  JsonObject& Uint(std::string_view key, uint64_t value);
  JsonObject& Float(std::string_view key, float value);
  JsonObject& Double(std::string_view key, double value);
  JsonObject& String(std::string_view key, std::string_view value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  // A value the tool read itself: a number exactly as read (a float32 as
  // the shortest float, a float64 as the shortest double, a 64-bit integer
  // digit for digit), NaN and the infinities as strings, text as a string.
  JsonObject& Own(std::string_view key, const OwnValue& value);
  // Registers as an array of numbers, in wire order: [3071,4660].
  JsonObject& Registers(std::string_view key, std::span<const uint16_t> words);
  // A value already written as JSON (an array, an object).
  JsonObject& Json(std::string_view key, std::string_view json);
  void End() { out_ += "}\n"; }
  // Closes an object that stands inside another one, without the newline.
  void Close() { out_ += '}'; }

 private:
  void Key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

// The field names of one conversion, documented in the man page and the
// README. Other commands add fields of their own after these.
namespace field {
constexpr const char* kLine = "line";            // number of the value: argument, input line or row
constexpr const char* kDirection = "direction";  // "in" or "out"
constexpr const char* kType = "type";            // the type's code, "12AL"
constexpr const char* kIndex = "index";          // the type's index, 0 to 20
constexpr const char* kLow = "low";              // eguLow
constexpr const char* kSpan = "span";            // eguSpan
constexpr const char* kFormat = "format";        // RawFormatFlags as an unsigned integer
constexpr const char* kRaw = "raw";              // the 32-bit raw word, unsigned (a format of the tool's own: up to 64 bits); null where not written (out)
constexpr const char* kRawSigned = "raw_signed"; // the same word read signed, for a point that reads it signed
constexpr const char* kValue = "value";          // the engineering value; null where not written (in)
constexpr const char* kWritten = "written";      // whether the result location was written
constexpr const char* kQuality = "quality";      // the quality word after the call
constexpr const char* kQualityText = "quality_text";
constexpr const char* kUaStatus = "ua_status";   // OPC UA StatusCode of the quality
constexpr const char* kUaStatusName = "ua_status_name";
constexpr const char* kSignal = "signal";        // the value in signal units, with --signal
constexpr const char* kEu = "eu";                // the engineering unit, where the point names one
constexpr const char* kError = "error";          // in place of a bad input line
}  // namespace field

// Adds the conversion's fields to an open object.
void AddConversionFields(JsonObject& object, const ConversionRecord& record);

// The line that stands for a bad input line: {"line":N,"error":"..."}.
void AppendJsonLineError(std::string& out, uint64_t line, std::string_view error);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_JSON_H
