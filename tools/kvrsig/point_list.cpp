// point_list.cpp - the point list's rows, checked column by column.
#include "point_list.h"

#include <cmath>
#include <map>

#include "catalogue.h"
#include "csv.h"
#include "json.h"
#include "kvrsig.h"
#include "point.h"
#include "raw_scale.h"
#include "signal_range.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr uint64_t kMaxAddress = 65535;
constexpr uint64_t kMaxUnit = 255;

// The result is false every time, so that a parser returning bool can fill in the error and leave
// in one statement; `error` must not be null.
bool Fail(FieldError* error, const char* column, std::string message) {
  *error = {column, std::move(message)};
  return false;
}

// The range, given one of three ways: low and span, low and high, or scale
// (and offset). Every end finite, and the top (low + span in float) too.
bool ParseRange(const PointFields& f, Point& p, FieldError* error) {
  // An empty text counts as not given, so an empty cell and an absent column are treated alike.
  // The three flags add up as 0 or 1 each, and a sum above 1 means the range was given twice.
  const bool bySpan = !f.span.empty(), byHigh = !f.high.empty(), byScale = !f.scale.empty();
  if (bySpan + byHigh + byScale > 1) {
    // Blames scale whenever it is one of the columns given; otherwise the pair can only be span
    // and high, and high is blamed.
    const char* second = byScale ? "scale" : "high";
    return Fail(error, second, std::string("gives the range a second time: give span, high, or scale (with offset), "
                                           "one of them"));
  }
  if (!byScale && !f.offset.empty()) return Fail(error, "offset", "goes with scale, and the row gives none");
  if (byScale && !f.low.empty()) {
    return Fail(error, "low", "goes with span or high, not with scale (the offset is the value at raw 0)");
  }
  if (!bySpan && !byHigh && !byScale) {
    return Fail(error, "span", "is empty: give the range as span, high, or scale (with offset)");
  }
  // A scale is worked into low and span here, so the rest of the tool handles one form of range
  // only. RangeOfScale is handed the point itself, so p.type must be set before ParseRange is
  // called.
  if (byScale) {
    const auto scale = ParseFactor(f.scale);
    if (!scale.value) return Fail(error, "scale", Quote(f.scale) + " " + scale.error);
    // A scale without an offset takes 0, which puts the value 0 at raw 0.
    const auto offset = f.offset.empty() ? Parsed<double>{0.0, {}} : ParseFactor(f.offset);
    if (!offset.value) return Fail(error, "offset", Quote(f.offset) + " " + offset.error);
    // The format decides the raw scale: read it first.
    const auto format = RawFormatOfWord(f.format);
    // An unknown format word passes as 0 for the moment. ParsePointRow looks at the same word
    // again after the range and refuses the row there, so a range worked out with the wrong format
    // never leaves in a point.
    p.format = format.value_or(0);
    std::string why;
    const auto range = RangeOfScale(p, *scale.value, *offset.value, &why);
    if (!range) return Fail(error, "scale", Quote(f.scale) + " " + why);
    p.low = range->low;
    p.span = range->span;
  } else {
    const auto low = ParseEngineering(f.low);
    if (!low.value) return Fail(error, "low", Quote(f.low) + " " + low.error);
    // As --range refuses them: a range with an end that is not finite makes
    // every value of the point meaningless (write would send the bottom).
    if (!std::isfinite(*low.value)) {
      return Fail(error, "low", Quote(f.low) + " is not finite: a point's range needs finite ends");
    }
    p.low = *low.value;
    // The column is chosen along with its text, so that the messages below name the cell the user
    // filled in.
    const char* column = bySpan ? "span" : "high";
    const std::string_view text = bySpan ? f.span : f.high;
    const auto value = ParseEngineering(text);
    if (!value.value) return Fail(error, column, Quote(text) + " " + value.error);
    if (!std::isfinite(*value.value)) {
      return Fail(error, column, Quote(text) + " is not finite: a point's range needs finite ends");
    }
    if (bySpan) {
      p.span = *value.value;
    } else {
      // As --range LO:HI: the distance rounded once to float.
      const auto span = SpanOf({p.low, *value.value});
      if (!span) return Fail(error, "high", "low " + Shortest(p.low) + " to high " + Shortest(*value.value) +
                                                " spans more than the largest float (3.4028235e+38)");
      p.span = *span;
    }
  }
  // The top as the host works it out, in float.
  const float top = p.low + p.span;
  // Finite parts do not ensure a finite sum: low 3e38 and span 1e38 both pass the checks above,
  // yet their top of 4e38 is past the largest float. The check stands after both branches so that
  // it covers a range from a scale too.
  if (!std::isfinite(top)) {
    return Fail(error, bySpan ? "span" : byHigh ? "high" : "scale",
                "low " + Shortest(p.low) + " plus span " + Shortest(p.span) +
                    " is beyond the float range: a point's range needs a finite top");
  }
  return true;
}

// Where the device holds the point: address, unit and word order (the
// table is read before the format, which decides how many registers).
bool ParseWhere(const PointFields& f, Point& p, FieldError* error) {
  // A check reads a list without device columns as well: no address, 0.
  const auto address =
      !f.needsAddress && f.address.empty() ? Parsed<uint64_t>{0u, {}} : ParseCount(f.address, kMaxAddress);
  // Only an empty address is excused for a check; one that is given must be a valid count from 0
  // to kMaxAddress in either use.
  if (!address.value) {
    return Fail(error, "address", Quote(f.address) + " " + address.error);
  }
  p.address = static_cast<uint32_t>(*address.value);
  // Words() looks at p.format, so the format must be stored before this function runs. The last
  // address at which a 32-bit point can start is 65534.
  if (p.Words() == 2 && p.address == kMaxAddress) {
    return Fail(error, "address", "65535 cannot start a 32-bit point: its second register would be past 65535");
  }

  // An empty unit leaves p.unit without a value, which is how PlanReads knows to use the command's
  // default. Storing a number here instead would override that default.
  if (!f.unit.empty()) {
    const auto unit = ParseCount(f.unit, kMaxUnit);
    if (!unit.value) {
      return Fail(error, "unit", Quote(f.unit) + " " + unit.error);
    }
    p.unit = static_cast<int>(*unit.value);
  }

  if (f.wordOrder.empty() || f.wordOrder == "high-first") {
    p.wordOrder = WordOrder::kHighFirst;
  } else if (f.wordOrder == "low-first") {
    // Only low-first is refused for a 16-bit point; high-first is the default and changes nothing
    // for a single register.
    if (p.Words() != 2) {
      return Fail(error, "word_order", "low-first is for 32-bit points, and this point's format is 16-bit");
    }
    p.wordOrder = WordOrder::kLowFirst;
  } else {
    return Fail(error, "word_order", Quote(f.wordOrder) + " is not a word order (high-first or low-first)");
  }
  return true;
}

}  // namespace

// Checks run in a fixed order and stop at the first fault, so a row with several reports just one.
// The order matters: the type comes before the range, which may depend on it, and the format
// before ParseWhere, which counts registers. The texts are copied into strings, so the point does
// not depend on the row's storage.
std::optional<Point> ParsePointRow(const PointFields& f, std::size_t line, FieldError* error) {
  Point p;
  p.line = line;
  if (f.name.empty()) {
    Fail(error, "name", "'' is empty: every point needs a name");
    return std::nullopt;
  }
  // A name is text: bytes that are not UTF-8 could not be told apart from
  // the escapes that stand for them in the output.
  if (const std::size_t at = FirstInvalidUtf8(f.name); at != std::string_view::npos) {
    // The position is found counting from 0 and printed counting from 1.
    Fail(error, "name", Quote(f.name) + " is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
    return std::nullopt;
  }
  p.name = std::string(f.name);
  if (const std::size_t at = FirstInvalidUtf8(f.description); at != std::string_view::npos) {
    Fail(error, "description", "is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
    return std::nullopt;
  }
  p.description = std::string(f.description);
  if (const std::size_t at = FirstInvalidUtf8(f.eu); at != std::string_view::npos) {
    Fail(error, "eu", Quote(f.eu) + " is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
    return std::nullopt;
  }
  p.eu = std::string(f.eu);

  const auto type = ResolveType(f.type);
  if (!type.value) {
    Fail(error, "type", Quote(f.type) + " " + type.error);
    return std::nullopt;
  }
  p.type = *type.value;
  // The code kept in the point is the catalogue's, whatever spelling of the type the row used, so
  // messages and records show one form.
  const auto row = Display(p.type);
  if (!row) {
    Fail(error, "type", Quote(f.type) + " is not in the library's catalogue");
    return std::nullopt;
  }
  p.code = row->code;

  if (!ParseRange(f, p, error)) return std::nullopt;

  if (f.table.empty() || f.table == "holding") {
    p.table = Table::kHolding;
  } else if (f.table == "input") {
    p.table = Table::kInput;
  } else {
    Fail(error, "table", Quote(f.table) + " is not a register table (holding or input)");
    return std::nullopt;
  }

  // This is where an unknown format word is refused, also for a row with a scale, whose range was
  // worked out with 0 in its place.
  const auto format = RawFormatOfWord(f.format);
  if (!format) {
    Fail(error, "format", Quote(f.format) + " is not a format (" + kRawFormatWords + ")");
    return std::nullopt;
  }
  p.format = *format;
  // A known word may still be wrong for the type: "32bit" on a type other than "None" or "Lin"
  // would make Words() claim two registers.
  if (const std::string why = RawFormatProblem(p.type, p.code, p.format); !why.empty()) {
    Fail(error, "format", Quote(f.format) + ": " + why);
    return std::nullopt;
  }

  if (!ParseWhere(f, p, error)) return std::nullopt;
  return p;
}

namespace {

// In the order of ListColumn; the device's and the check's columns are
// required only where the list is read for them.
std::vector<CsvColumn> ColumnsFor(ListUse use) {
  // With two uses only, "not device" means check. Address is required for the one, and direction,
  // input and expect for the other; an optional column may still be present and is then read.
  const bool device = use == ListUse::kDevice;
  return {
      {"name", true},        {"address", device},   {"type", true},          {"low", false},
      {"span", false},       {"table", false},      {"format", false},       {"unit", false},
      {"word_order", false}, {"high", false},       {"scale", false},        {"offset", false},
      {"eu", false},         {"description", false}, {"direction", !device}, {"input", !device},
      {"expect", !device},   {"quality", false},    {"tolerance", false},    {"tolerance_counts", false},
  };
}

}  // namespace

const std::vector<CsvColumn>& ListColumns(ListUse use) {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const std::vector<CsvColumn> kDevice = ColumnsFor(ListUse::kDevice);
  static const std::vector<CsvColumn> kCheck = ColumnsFor(ListUse::kCheck);
  return use == ListUse::kDevice ? kDevice : kCheck;
}

std::optional<Point> PointOfRow(const CsvTable& table, const CsvRow& row, ListUse use, std::string* error) {
  const auto& v = row.fields;
  // Filled by position: the order here must follow the members of PointFields, and since they are
  // all string views, a swapped pair would compile without complaint.
  PointFields fields{v[kColName],  v[kColAddress], v[kColType],  v[kColLow],    v[kColSpan],
                     v[kColTable], v[kColFormat],  v[kColUnit],  v[kColWordOrder], v[kColHigh],
                     v[kColScale], v[kColOffset],  v[kColEu],    v[kColDescription]};
  fields.needsAddress = use == ListUse::kDevice;
  FieldError fieldError;
  auto point = ParsePointRow(fields, static_cast<std::size_t>(row.line), &fieldError);
  if (!point) {
    const auto& columns = ListColumns(use);
    // Turns the column's name back into its position for Where. The names passed to Fail must
    // therefore match those in ColumnsFor; a name that matches none would end on the last column.
    std::size_t column = 0;
    while (column + 1 < columns.size() && columns[column].name != fieldError.column) ++column;
    *error = table.Where(row, column) + ": " + fieldError.message;
  }
  return point;
}

namespace {

std::optional<std::vector<Point>> PointsOf(const std::optional<CsvTable>& table, std::string* error) {
  if (!table) return std::nullopt;
  std::vector<Point> points;
  // Remembers the line on which each name first appeared, so that a duplicate can be reported with
  // both places.
  std::map<std::string, uint64_t, std::less<>> lineOfName;
  for (const CsvRow& row : table->Rows()) {
    auto point = PointOfRow(*table, row, ListUse::kDevice, error);
    if (!point) return std::nullopt;
    // On a duplicate, emplace keeps the earlier entry and `at` points to it, so at->second is the
    // first line. The map holds its own copy of the name, which leaves the point whole for the
    // message and for the move below.
    const auto [at, fresh] = lineOfName.emplace(point->name, row.line);
    if (!fresh) {
      *error = table->Where(row, kColName) + ": " + Quote(point->name) + " names the point of line " +
               std::to_string(at->second) + " already (write finds a point by its name)";
      return std::nullopt;
    }
    points.push_back(std::move(*point));
  }
  return points;
}

}  // namespace

std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error) {
  return PointsOf(CsvTable::ReadFile(path, ListColumns(ListUse::kDevice), error), error);
}

std::optional<std::vector<Point>> ParsePointList(std::string_view text, const std::string& source,
                                                 std::string* error) {
  return PointsOf(CsvTable::Parse(text, source, ListColumns(ListUse::kDevice), error), error);
}

}  // namespace kvrsig_tool
