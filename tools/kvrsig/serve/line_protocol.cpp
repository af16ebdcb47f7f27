// line_protocol.cpp - escaping by the InfluxDB 1.x line protocol's rules.
#include "line_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kvrsig_serve {

namespace {

// Measurement names escape commas and spaces; tag keys and values escape
// commas, equals signs and spaces. A backslash stands for itself.
void AppendEscaped(std::string& out, std::string_view text, std::string_view special) {
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// "\"name\"", built by appending: GCC 12's -Wrestrict misreads
// "\"" + std::string&& at -O3.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

}  // namespace

std::optional<std::string> LineProtocolNameProblem(std::string_view name) {
  if (name.empty()) return std::string("an empty name cannot be an InfluxDB tag");
  if (name.find_first_of("\n\r") != std::string_view::npos)
    return Quoted(name) + " holds a line ending, which InfluxDB's line protocol cannot carry in a tag";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') continue;
    if (i + 1 == name.size() || name[i + 1] == ',' || name[i + 1] == ' ' || name[i + 1] == '=')
      return Quoted(name) +
             " has a backslash before a comma, space or equals sign or at its end, which InfluxDB's line protocol cannot carry in a tag";
  }
  return std::nullopt;
}

void AppendLine(std::string& out, std::string_view measurement, const Sample& sample) {
  AppendEscaped(out, measurement, ", ");
  out += ",device=";
  AppendEscaped(out, sample.device, ",= ");
  if (!sample.eu.empty()) {
    // Tags in key order, as InfluxDB sorts them itself (it then has less to do).
    out += ",eu=";
    AppendEscaped(out, sample.eu, ",= ");
  }
  out += ",point=";
  AppendEscaped(out, sample.point, ",= ");
  char separator = ' ';
  if (sample.valueNumber && std::isfinite(*sample.valueNumber)) {
    out += separator;
    out += "value=";
    char digits[32];
    // The shortest text that reads back to the same double.
    auto result = std::to_chars(digits, digits + sizeof digits, *sample.valueNumber);
    out.append(digits, result.ptr);
    separator = ',';
  }
  out += separator;
  out += "quality=";
  AppendInteger(out, sample.quality);
  out += 'i';
  if (sample.raw && *sample.raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out += ",raw=";
    AppendInteger(out, static_cast<int64_t>(*sample.raw));
    out += 'i';
  }
  out += ' ';
  AppendInteger(out, sample.unixNs);
  out += '\n';
}

}  // namespace kvrsig_serve
