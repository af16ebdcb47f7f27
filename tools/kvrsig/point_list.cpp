// point_list.cpp - the point list's rows, checked column by column.
#include "point_list.h"

#include "catalogue.h"
#include "kvrsig.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr uint64_t kMaxAddress = 65535;
constexpr uint64_t kMaxUnit = 255;

bool Fail(FieldError* error, const char* column, std::string message) {
  *error = {column, std::move(message)};
  return false;
}

}  // namespace

std::optional<Point> ParsePointRow(const PointFields& f, std::size_t line, FieldError* error) {
  Point p;
  p.line = line;
  if (f.name.empty()) {
    Fail(error, "name", "is empty: every point needs a name");
    return std::nullopt;
  }
  p.name = std::string(f.name);

  const auto type = ResolveType(f.type);
  if (!type.value) {
    Fail(error, "type", Quote(f.type) + " " + type.error);
    return std::nullopt;
  }
  p.type = *type.value;
  const auto row = Display(p.type);
  p.code = row ? row->code : std::to_string(p.type);

  const auto low = ParseEngineering(f.low);
  if (!low.value) {
    Fail(error, "low", Quote(f.low) + " " + low.error);
    return std::nullopt;
  }
  const auto span = ParseEngineering(f.span);
  if (!span.value) {
    Fail(error, "span", Quote(f.span) + " " + span.error);
    return std::nullopt;
  }
  p.eguLow = *low.value;
  p.eguSpan = *span.value;

  if (f.table.empty() || f.table == "holding") {
    p.table = Table::kHolding;
  } else if (f.table == "input") {
    p.table = Table::kInput;
  } else {
    Fail(error, "table", Quote(f.table) + " is not a register table (holding or input)");
    return std::nullopt;
  }

  if (f.format.empty()) {
    p.rawFormat = 0;
  } else if (f.format == "signed") {
    p.rawFormat = RAW_SIGNED;
  } else if (f.format == "32bit") {
    p.rawFormat = RAW_32BIT;
  } else if (f.format == "signed32") {
    p.rawFormat = RAW_SIGNED | RAW_32BIT;
  } else {
    Fail(error, "format", Quote(f.format) + " is not a raw format (empty, signed, 32bit or signed32)");
    return std::nullopt;
  }

  const auto address = ParseCount(f.address, kMaxAddress);
  if (!address.value) {
    Fail(error, "address", Quote(f.address) + " " + address.error);
    return std::nullopt;
  }
  p.address = static_cast<uint32_t>(*address.value);
  if (p.Words() == 2 && p.address == kMaxAddress) {
    Fail(error, "address", "65535 cannot start a 32-bit point: its second register would be past 65535");
    return std::nullopt;
  }

  if (!f.unit.empty()) {
    const auto unit = ParseCount(f.unit, kMaxUnit);
    if (!unit.value) {
      Fail(error, "unit", Quote(f.unit) + " " + unit.error);
      return std::nullopt;
    }
    p.unit = static_cast<int>(*unit.value);
  }

  if (f.wordOrder.empty() || f.wordOrder == "high-first") {
    p.wordOrder = WordOrder::kHighFirst;
  } else if (f.wordOrder == "low-first") {
    if (p.Words() != 2) {
      Fail(error, "word_order", "low-first is for 32-bit points, and this point's format is 16-bit");
      return std::nullopt;
    }
    p.wordOrder = WordOrder::kLowFirst;
  } else {
    Fail(error, "word_order", Quote(f.wordOrder) + " is not a word order (high-first or low-first)");
    return std::nullopt;
  }
  return p;
}

}  // namespace kvrsig_tool

// --- provisional reader, until the tool's one CSV reader lands ---
#include <fstream>
#include <map>
#include <sstream>

namespace kvrsig_tool {
namespace {
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') { out.back() += '"'; ++i; }
      else if (c == '"') quoted = false;
      else out.back() += c;
    } else if (c == '"') quoted = true;
    else if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}
}  // namespace

std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) { *error = "cannot read " + Quote(path); return std::nullopt; }
  std::string line;
  std::vector<std::string> header;
  std::vector<Point> points;
  std::map<std::string, std::size_t> names;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto cells = SplitCsv(line);
    if (header.empty()) { header = cells; continue; }
    if (line.empty()) continue;
    std::map<std::string, std::string> by;
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) by[header[i]] = cells[i];
    PointFields f{by["name"], by["address"], by["type"], by["low"], by["span"], by["table"], by["format"], by["unit"], by["word_order"]};
    FieldError e;
    auto p = ParsePointRow(f, number, &e);
    if (!p) { *error = path + ":" + std::to_string(number) + ": column " + e.column + ": " + e.message; return std::nullopt; }
    if (names.count(p->name)) { *error = path + ":" + std::to_string(number) + ": column name: duplicate"; return std::nullopt; }
    names[p->name] = number;
    points.push_back(*p);
  }
  return points;
}
}  // namespace kvrsig_tool
