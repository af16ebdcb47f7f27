// point_list.cpp - the point list's rows, checked column by column.
#include "point_list.h"

#include <cmath>
#include <map>

#include "catalogue.h"
#include "csv.h"
#include "kvrsig.h"
#include "point_config.h"
#include "raw_scale.h"
#include "signal_range.h"
#include "text.h"
#include "utf8.h"

namespace kvrsig_tool {
namespace {

// Turns the rows of a CSV list into Points, stopping at the first fault. PointsOf walks the table,
// PointOfRow picks a row's cells by column index, and ParsePointRow checks them and fills the
// Point, handing it through ParseFormat, ParseShape, ParseRange and ParseWhere. Each step relies
// on what earlier ones stored in the Point, so their order matters. A fault travels back as a
// FieldError, a column name and a message, which PointOfRow turns into a place in the list.
constexpr uint64_t kMaxAddress = 65535;

// Returns false in every case, so a check can record its fault and leave in one statement. The
// column must be spelled as in ColumnsFor, because PointOfRow looks the cell up by that name.
bool Fail(FieldError* error, const char* column, std::string message) {
  *error = {column, std::move(message)};
  return false;
}

// "yes", or "no"/empty; nothing for another word.
std::optional<bool> YesNo(std::string_view text) {
  if (text.empty() || text == "no") return false;
  if (text == "yes") return true;
  return std::nullopt;
}

// scale and offset of a format the tool reads itself: value = read * scale
// + offset, both finite, the scale not 0 (a write could not be undone).
bool ParseOwnScale(const PointFields& f, Point& p, FieldError* error) {
  // Without a scale the point is left unscaled, and an offset alone is refused rather than
  // ignored.
  if (f.scale.empty()) {
    if (!f.offset.empty()) return Fail(error, "offset", "goes with scale, and the row gives none");
    return true;
  }
  const auto scale = ParseFactor(f.scale);
  if (!scale.value) return Fail(error, "scale", Quote(f.scale) + " " + scale.error);
  if (*scale.value == 0.0) return Fail(error, "scale", "'0' would read every value as the offset: give a scale other than 0");
  const auto offset = f.offset.empty() ? Parsed<double>{0.0, {}} : ParseFactor(f.offset);
  if (!offset.value) return Fail(error, "offset", Quote(f.offset) + " " + offset.error);
  // Stored only after both numbers have passed. With scale 0.1 and offset 5, a register value read
  // as 200 stands for 200 * 0.1 + 5 = 25.
  p.scale = *scale.value;
  p.offset = *offset.value;
  p.scaled = true;
  return true;
}

// The range, given one of three ways: low and span, low and high, or scale
// (and offset); a "None" point may give none (it ignores the range, and a
// write then checks only that the value fits). Every end finite, and the
// top (low + span in float) too. For a format the tool reads itself, scale
// and offset scale the value read, and the range is low and span or high.
bool ParseRange(const PointFields& f, Point& p, FieldError* error) {
  // Asks the point itself, so the format, bit and table must have been stored by ParseFormat and
  // ParseShape before this runs.
  const bool own = !p.IsConditioned();
  // For a format the tool reads itself, scale does not count as a way to give the range:
  // ParseOwnScale takes it. A float32 row may therefore give both scale and span, where a "Lin"
  // row may not.
  const bool bySpan = !f.span.empty(), byHigh = !f.high.empty(), byScale = !own && !f.scale.empty();
  if (own && !ParseOwnScale(f, p, error)) return false;
  // The flags add up as 0 or 1 each, so span together with high makes 2 and is refused. The column
  // blamed is scale where it takes part, otherwise high.
  if (bySpan + byHigh + byScale > 1) {
    const char* second = byScale ? "scale" : "high";
    return Fail(error, second, std::string("gives the range a second time: give span, high, or scale (with offset), "
                                           "one of them"));
  }
  // Points with their own scale are left out here, as ParseOwnScale has already put the same
  // question to them.
  if (!own && !byScale && !f.offset.empty()) return Fail(error, "offset", "goes with scale, and the row gives none");
  if (byScale && !f.low.empty()) {
    return Fail(error, "low", "goes with span or high, not with scale (the offset is the value at raw 0)");
  }
  if (!bySpan && !byHigh && !byScale) {
    // Only a wholly empty range is let through for "None". A low with neither span nor high is
    // half a range and falls to the complaint below.
    if (p.type == SIGCOND_NONE && f.low.empty()) {
      p.hasRange = false;
      return true;
    }
    return Fail(error, "span", "is empty: give the range as span, high, or scale (with offset)");
  }
  if (byScale) {
    const auto scale = ParseFactor(f.scale);
    if (!scale.value) return Fail(error, "scale", Quote(f.scale) + " " + scale.error);
    const auto offset = f.offset.empty() ? Parsed<double>{0.0, {}} : ParseFactor(f.offset);
    if (!offset.value) return Fail(error, "offset", Quote(f.offset) + " " + offset.error);
    std::string why;
    // Works the range out from the point as well as the two numbers, so the type and raw format
    // have to be in place already.
    const auto range = RangeOfScale(p, *scale.value, *offset.value, &why);
    if (!range) return Fail(error, "scale", Quote(f.scale) + " " + why);
    p.low = range->low;
    p.span = range->span;
  } else {
    // An empty low gets no default here: its text goes to ParseEngineering like any other.
    const auto low = ParseEngineering(f.low);
    if (!low.value) return Fail(error, "low", Quote(f.low) + " " + low.error);
    p.low = *low.value;
    const char* column = bySpan ? "span" : "high";
    const std::string_view text = bySpan ? f.span : f.high;
    const auto value = ParseEngineering(text);
    if (!value.value) return Fail(error, column, Quote(text) + " " + value.error);
    if (bySpan) {
      p.span = *value.value;
    } else {
      // Tested before the distance is taken, so a high that is not finite is reported as such and
      // not as a range that is too wide.
      if (const auto why = RangeEndProblem(*value.value); !why.empty()) return Fail(error, "high", Quote(text) + " " + why);
      // As --range LO:HI: the distance rounded once to float.
      const auto span = SpanOf({p.low, *value.value});
      // Both ends can be finite and still lie too far apart: from -3e38 to 3e38 is 6e38, more than
      // a float holds. An ordinary pair such as 4 and 20 gives span 16.
      if (!span) return Fail(error, "high", "low " + Shortest(p.low) + " to high " + Shortest(*value.value) +
                                                " spans more than the largest float (3.4028235e+38)");
      p.span = *span;
    }
    if (const auto problem = RangeProblemOf(p.low, p.span)) {
      // A bad low is blamed on its own column; a bad span or top goes to whichever of span and
      // high the row gave. The top's message names both numbers itself, so no typed text is put
      // before it.
      const char* at = problem->end == RangeEnd::kLow ? "low" : column;
      const std::string_view typed = problem->end == RangeEnd::kLow ? f.low : text;
      return Fail(error, at, (problem->end == RangeEnd::kTop ? std::string() : Quote(typed) + " ") + problem->why);
    }
    return true;
  }
  // Here low and span both come out of scale and offset, so no cell holds the faulty end and the
  // complaint goes to scale whichever end it is.
  if (const auto problem = RangeProblemOf(p.low, p.span)) return Fail(error, "scale", problem->why);
  return true;
}

// The format: a raw format of the conditioning types, or one the tool
// reads itself (under "None"), and the table it needs.
bool ParseFormat(const PointFields& f, Point& p, FieldError* error) {
  // The tool's own format words are tried first and leave p.format alone; whether the type allows
  // them is settled later, in ParseShape. An empty cell or a raw format word goes on to
  // RawFormatOfWord.
  if (const auto own = ValueFormatOfWord(f.format)) {
    p.value = *own;
    return true;
  }
  const auto format = RawFormatOfWord(f.format);
  if (!format) {
    return Fail(error, "format", Quote(f.format) + " is not a format (" + kRawFormatWords +
                                     ", or float32, float64, int64, uint64 or string)");
  }
  p.format = *format;
  // Needs p.type and p.code, which ParsePointRow stores beforehand. "32bit" passes for "Lin" but
  // is refused for "12AL".
  if (const std::string why = RawFormatProblem(p.type, p.code, p.format); !why.empty()) {
    return Fail(error, "format", Quote(f.format) + ": " + why);
  }
  return true;
}

// What a point of the tool's own reading needs: type "None", the registers
// its format reads, and no column that means nothing for it.
bool ParseShape(const PointFields& f, Point& p, FieldError* error) {
  if (!f.bit.empty()) {
    const auto bit = ParseCount(f.bit, 15);
    if (!bit.value) return Fail(error, "bit", Quote(f.bit) + " " + bit.error + " (a bit of a register, 0 to 15)");
    if (HoldsBits(p.table)) return Fail(error, "bit", std::string("goes with a register, and a ") + TableName(p.table) + " is one bit already");
    // Both members are tested because ParseFormat stores the tool's own formats in p.value and the
    // raw ones in p.format; "signed" is refused with a bit just as float32 is.
    if (p.value != ValueFormat::kConditioned || p.format != 0) {
      return Fail(error, "bit", "reads one bit of a 16-bit register: give the format empty");
    }
    p.bit = static_cast<unsigned>(*bit.value);
  }
  // Looks at the typed text, not the parsed value, so even a valid format word is refused for a
  // coil or discrete input.
  if (HoldsBits(p.table) && !f.format.empty()) {
    return Fail(error, "format", Quote(f.format) + ": a " + TableName(p.table) + " holds one bit, 0 or 1: give no format");
  }
  if (p.value == ValueFormat::kString) {
    const auto length = ParseCount(f.length, kMaxStringRegisters);
    // A string has no default length, and 0 is refused too. The length is stored before p.Words()
    // is asked for the request limit and the last address.
    if (f.length.empty() || !length.value || *length.value == 0) {
      return Fail(error, "length", Quote(f.length) + " is not a string's length in registers (1 to " +
                                       std::to_string(kMaxStringRegisters) + ")");
    }
    p.length = static_cast<std::size_t>(*length.value);
  } else if (!f.length.empty()) {
    return Fail(error, "length", "goes with format string, and the point's format is not one");
  }
  if (!p.IsConditioned() && p.type != SIGCOND_NONE) {
    // The column blamed is the one that took the point out of conditioning. A bit and a one-bit
    // table cannot both apply, since the bit check above has refused that pair.
    const char* column = p.bit ? "bit" : HoldsBits(p.table) ? "table" : "format";
    const std::string what = p.bit ? "a bit of a register" : HoldsBits(p.table) ? std::string("a ") + TableName(p.table)
                                                                                 : std::string(ValueFormatName(p.value));
    return Fail(error, column, what + " is read as it is, under type None (the conditioning types read integer "
                                      "words): give type None");
  }
  // Has to come before ParseRange, where ParseOwnScale looks only at the numbers and would accept
  // a scale for a bit or a string.
  if (!p.IsConditioned() && (p.bit || HoldsBits(p.table) || p.value == ValueFormat::kString) &&
      (!f.scale.empty() || !f.offset.empty())) {
    return Fail(error, f.scale.empty() ? "offset" : "scale", "scales numbers, and this point reads a bit or text");
  }
  const auto swap = YesNo(f.byteSwap);
  if (!swap) return Fail(error, "byte_swap", Quote(f.byteSwap) + " is not yes or no");
  // Only "yes" is refused for a one-bit table; "no" means the same as an empty cell and passes.
  if (*swap && HoldsBits(p.table)) {
    return Fail(error, "byte_swap", std::string("swaps the bytes of a register, and a ") + TableName(p.table) +
                                        " is one bit");
  }
  p.byteSwap = *swap;
  const auto readOnly = YesNo(f.readOnly);
  if (!readOnly) return Fail(error, "read_only", Quote(f.readOnly) + " is not yes or no");
  p.readOnly = *readOnly;
  if (!f.maxRegisters.empty()) {
    // The upper limit depends on the table, so p.table must be set by now.
    const auto most = ParseCount(f.maxRegisters, MaxPerRead(p.table));
    if (!most.value || *most.value == 0) {
      return Fail(error, "max_registers", Quote(f.maxRegisters) + " is not a number of " +
                                              (HoldsBits(p.table) ? "bits" : "registers") + " a request may carry (1 to " +
                                              std::to_string(MaxPerRead(p.table)) + ")");
    }
    // A request has to hold the whole point: a string of 10 registers with max_registers 8 is
    // refused, with 10 it passes.
    if (*most.value < p.Words()) {
      return Fail(error, "max_registers", std::to_string(*most.value) + " is fewer than the point's own " +
                                              std::to_string(p.Words()) + " registers (a point is never split)");
    }
    p.maxPerRequest = static_cast<std::size_t>(*most.value);
  }
  return true;
}

// Where the device holds the point: address, unit and word order.
bool ParseWhere(const PointFields& f, Point& p, FieldError* error) {
  // A check reads a list without device columns as well: no address, 0.
  const auto address =
      !f.needsAddress && f.address.empty() ? Parsed<uint64_t>{0u, {}} : ParseCount(f.address, kMaxAddress);
  if (!address.value) {
    return Fail(error, "address", Quote(f.address) + " " + address.error);
  }
  p.address = static_cast<uint32_t>(*address.value);
  // Tests the last register, not the first. A two-register point at 65534 ends at 65535 and
  // passes; at 65535 it would end at 65536 and is refused.
  if (p.address + p.Words() - 1 > kMaxAddress) {
    return Fail(error, "address", std::to_string(p.address) + " cannot start a point of " + std::to_string(p.Words()) +
                                      " registers: its last would be past 65535");
  }

  // An empty unit is no fault: p.unit keeps the value the Point started with.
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
    // Comes before the register count, so a string is told the real reason even when it is only
    // one register long.
    if (p.value == ValueFormat::kString) {
      return Fail(error, "word_order", "low-first does not apply to a string, which is read in register order");
    }
    // The count follows from the format, so this works only once ParseFormat and ParseShape are
    // done.
    if (p.Words() < 2) {
      return Fail(error, "word_order", "low-first is for points of more than one register, and this point reads one");
    }
    p.wordOrder = WordOrder::kLowFirst;
  } else {
    return Fail(error, "word_order", Quote(f.wordOrder) + " is not a word order (high-first or low-first)");
  }
  return true;
}

}  // namespace

// Gives a complete Point or nothing; a half-filled one is never returned. `error` must not be
// null, and it is written only when a check fails, with the first fault found.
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
    Fail(error, "name", Quote(f.name) + " is not UTF-8 text (byte " + std::to_string(at + 1) + ")");
    return std::nullopt;
  }
  p.name = std::string(f.name);
  // Unlike the name and the unit, a bad description is not quoted, only located. Byte positions in
  // these messages count from 1, so a fault in the first byte reads "byte 1".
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
  // A type may resolve and yet have no catalogue row. Such a type is refused, because the row
  // supplies the code that later messages use.
  const auto row = Display(p.type);
  if (!row) {
    Fail(error, "type", Quote(f.type) + " is not in the library's catalogue");
    return std::nullopt;
  }
  p.code = row->code;

  // An empty cell means holding registers, so a list without a table column reads as holding
  // throughout.
  if (f.table.empty() || f.table == "holding") {
    p.table = Table::kHolding;
  } else if (f.table == "input") {
    p.table = Table::kInput;
  } else if (f.table == "coil") {
    p.table = Table::kCoil;
  } else if (f.table == "discrete") {
    p.table = Table::kDiscrete;
  } else {
    Fail(error, "table", Quote(f.table) + " is not a table (holding, input, coil or discrete)");
    return std::nullopt;
  }

  // The chain stops at the first false, which keeps that check's message in `error`. ParseShape
  // needs the format, ParseRange needs to know whether the point is conditioned, and ParseWhere
  // needs the number of registers, so the calls cannot trade places.
  if (!ParseFormat(f, p, error) || !ParseShape(f, p, error) || !ParseRange(f, p, error) || !ParseWhere(f, p, error)) {
    return std::nullopt;
  }
  return p;
}

namespace {

// In the order of ListColumn; the device's and the check's columns are
// required only where the list is read for them.
std::vector<CsvColumn> ColumnsFor(ListUse use) {
  const bool device = use == ListUse::kDevice;
  // Both uses carry the same columns in the same places and differ only in which are required, so
  // one set of kCol indexes serves both. A column put in without its index in the same place would
  // shift the cells PointOfRow reads after it.
  return {
      {"name", true},        {"address", device},   {"type", true},          {"low", false},
      {"span", false},       {"table", false},      {"format", false},       {"unit", false},
      {"word_order", false}, {"high", false},       {"scale", false},        {"offset", false},
      {"eu", false},         {"description", false}, {"byte_swap", false},   {"bit", false},
      {"length", false},     {"read_only", false},  {"max_registers", false}, {"direction", !device},
      {"input", !device},    {"expect", !device},   {"quality", false},      {"tolerance", false},
      {"tolerance_counts", false},
  };
}

}  // namespace

// Each list is built once, on the first call, and lives until the program ends, so callers may
// hold on to the reference.
const std::vector<CsvColumn>& ListColumns(ListUse use) {
  static const std::vector<CsvColumn> kDevice = ColumnsFor(ListUse::kDevice);
  static const std::vector<CsvColumn> kCheck = ColumnsFor(ListUse::kCheck);
  return use == ListUse::kDevice ? kDevice : kCheck;
}

std::optional<Point> PointOfRow(const CsvTable& table, const CsvRow& row, ListUse use, std::string* error) {
  const auto& v = row.fields;
  // The cells are matched to the members of PointFields by position alone, so this order must
  // follow that struct's declaration; exchanging two text members would still compile.
  PointFields fields{v[kColName],  v[kColAddress], v[kColType],   v[kColLow],     v[kColSpan],
                     v[kColTable], v[kColFormat],  v[kColUnit],   v[kColWordOrder], v[kColHigh],
                     v[kColScale], v[kColOffset],  v[kColEu],     v[kColDescription], v[kColByteSwap],
                     v[kColBit],   v[kColLength],  v[kColReadOnly], v[kColMaxRegisters]};
  fields.needsAddress = use == ListUse::kDevice;
  FieldError fieldError;
  auto point = ParsePointRow(fields, static_cast<std::size_t>(row.line), &fieldError);
  if (!point) {
    const auto& columns = ListColumns(use);
    // Turns the fault's column name back into an index, which Where needs to name the place.
    // `error` is written only on this path.
    std::size_t column = 0;
    while (column + 1 < columns.size() && columns[column].name != fieldError.column) ++column;
    *error = table.Where(row, column) + ": " + fieldError.message;
  }
  return point;
}

namespace {

// One bad row gives up the whole list. A table that has no rows gives an empty list, which is not
// the same as nothing.
std::optional<std::vector<Point>> PointsOf(const std::optional<CsvTable>& table, std::string* error) {
  // The reader of the table was given the same `error`, so there is nothing to add here.
  if (!table) return std::nullopt;
  std::vector<Point> points;
  std::map<std::string, uint64_t, std::less<>> lineOfName;
  for (const CsvRow& row : table->Rows()) {
    auto point = PointOfRow(*table, row, ListUse::kDevice, error);
    if (!point) return std::nullopt;
    const auto [at, fresh] = lineOfName.emplace(point->name, row.line);
    if (!fresh) {
      *error = table->Where(row, kColName) + ": " + Quote(point->name) + " names the point of line " +
               std::to_string(at->second) + " already (write finds a point by its name)";
      return std::nullopt;
    }
    // Moved from only now, after the map has taken its own copy of the name. The points keep the
    // order of the rows.
    points.push_back(std::move(*point));
  }
  return points;
}

}  // namespace

// The table is a temporary that lasts until PointsOf returns; a file that cannot be read reaches
// PointsOf as an empty optional.
std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error) {
  return PointsOf(CsvTable::ReadFile(path, ListColumns(ListUse::kDevice), error), error);
}

// Runs the same checks on text already in memory; `source` stands where the path would.
std::optional<std::vector<Point>> ParsePointList(std::string_view text, const std::string& source,
                                                 std::string* error) {
  return PointsOf(CsvTable::Parse(text, source, ListColumns(ListUse::kDevice), error), error);
}

}  // namespace kvrsig_tool
