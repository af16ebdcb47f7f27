// convert.h - what in, out, sweep, show and explain share: the parsed
// conversion settings and the way one result is written.
#ifndef KVRSIG_TOOL_CONVERT_H
#define KVRSIG_TOOL_CONVERT_H

#include <cstdint>
#include <optional>
#include <string>

#include "commands.h"
#include "model.h"

namespace kvrsig_tool {

struct Settings {
  uint32_t type = 0;
  std::string code;
  std::string description;
  float eguLow = 0.0f;
  float eguSpan = 100.0f;
  uint32_t rawFormat = 0;
  uint16_t quality = 0;
  bool bits = false;
  bool csv = false;
};

// Parses every option; on a bad one complains and returns nothing.
std::optional<Settings> ParseSettings(const ConversionText& text);

Call MakeCall(const Settings& s, Direction direction);

// How the type reads a raw word, for showing it in decimal: signed for the
// types that read it signed, unsigned otherwise.
bool ReadsRawSigned(const Settings& s);

// One converted value as a line (no newline). `line` is the value's number,
// used by the CSV form.
void AppendRow(std::string& out, const Settings& s, Direction direction, const Call& call, const Result& result,
               uint64_t line);
std::string CsvHeader(Direction direction);

// The result alone: "50.01221 (bits 0x42480C80)", "3071 (0x00000BFF)" or
// "not written".
std::string DescribeResult(const Settings& s, Direction direction, const Result& result);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_CONVERT_H
