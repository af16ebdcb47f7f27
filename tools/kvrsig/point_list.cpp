// point_list.cpp - the point list's rows, checked column by column.
#include "point_list.h"

#include <cmath>
#include <map>

#include "catalogue.h"
#include "csv.h"
#include "json.h"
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
  // A name is text: bytes that are not UTF-8 could not be told apart from
  // the escapes that stand for them in the output.
  if (const std::size_t at = FirstInvalidUtf8(f.name); at != std::string_view::npos) {
    Fail(error, "name", Quote(f.name) + " is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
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
  // As --range refuses them: a range with an end that is not finite makes
  // every value of the point meaningless (write would send the bottom).
  if (!std::isfinite(*low.value)) {
    Fail(error, "low", Quote(f.low) + " is not finite: a point's range needs finite ends");
    return std::nullopt;
  }
  if (!std::isfinite(*span.value)) {
    Fail(error, "span", Quote(f.span) + " is not finite: a point's range needs finite ends");
    return std::nullopt;
  }
  // The top as the host works it out, in float.
  const float top = *low.value + *span.value;
  if (!std::isfinite(top)) {
    Fail(error, "span", "low " + Shortest(*low.value) + " plus span " + Shortest(*span.value) +
                            " is beyond the float range: a point's range needs a finite top");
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

namespace {

// The order of the declaration is the order of PointFields.
const std::vector<CsvColumn>& Columns() {
  static const std::vector<CsvColumn> kColumns = {
      {"name", true},    {"address", true}, {"type", true},   {"low", true},        {"span", true},
      {"table", false},  {"format", false}, {"unit", false},  {"word_order", false},
  };
  return kColumns;
}

std::optional<std::vector<Point>> PointsOf(const std::optional<CsvTable>& table, std::string* error) {
  const std::vector<CsvColumn>& kColumns = Columns();
  if (!table) return std::nullopt;
  std::vector<Point> points;
  std::map<std::string, uint64_t, std::less<>> lineOfName;
  for (const CsvRow& row : table->Rows()) {
    const auto& v = row.fields;
    const PointFields fields{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    FieldError fieldError;
    auto point = ParsePointRow(fields, static_cast<std::size_t>(row.line), &fieldError);
    if (!point) {
      std::size_t column = 0;
      while (column + 1 < kColumns.size() && kColumns[column].name != fieldError.column) ++column;
      *error = table->Where(row, column) + ": " + fieldError.message;
      return std::nullopt;
    }
    const auto [at, fresh] = lineOfName.emplace(point->name, row.line);
    if (!fresh) {
      *error = table->Where(row, 0) + ": " + Quote(point->name) + " names the point of line " +
               std::to_string(at->second) + " already (write finds a point by its name)";
      return std::nullopt;
    }
    points.push_back(std::move(*point));
  }
  return points;
}

}  // namespace

std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error) {
  return PointsOf(CsvTable::ReadFile(path, Columns(), error), error);
}

std::optional<std::vector<Point>> ParsePointList(std::string_view text, const std::string& source,
                                                 std::string* error) {
  return PointsOf(CsvTable::Parse(text, source, Columns(), error), error);
}

}  // namespace kvrsig_tool
