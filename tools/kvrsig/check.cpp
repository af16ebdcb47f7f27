// check.cpp - a commissioning list checked in one run: every row converted
// through the library and compared with what the list expects, exactly or
// within a tolerance.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "csv.h"
#include "json.h"
#include "kvrsig.h"
#include "output.h"
#include "point_config.h"
#include "point_list.h"
#include "printers.h"
#include "raw_scale.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr uint64_t kMaxToleranceCounts = 0xFFFFFFFFu;

// How far a result may lie from its expectation and still hold: in
// engineering units, in raw counts, or both (the wider of the two holds for
// a value; a raw word is compared in counts).
struct Tolerance {
  std::optional<float> eng;
  std::optional<uint64_t> counts;
};

// One row, parsed.
struct CheckRow {
  const CsvRow* row;
  Point point;
  Call call;
  bool expectWritten = true;
  float expectValue = 0.0f;     // in
  uint32_t expectRaw = 0;       // out
  std::optional<uint16_t> expectQuality;
  Tolerance tolerance;
};

// An engineering tolerance: finite and not negative; `error` says why not.
std::optional<float> ParseTolerance(std::string_view text, std::string* error) {
  const auto value = ParseEngineering(text);
  if (!value.value) {
    *error = value.error;
    return std::nullopt;
  }
  if (!std::isfinite(*value.value) || *value.value < 0.0f) {
    *error = "is not a tolerance (a finite engineering value, 0 or more)";
    return std::nullopt;
  }
  return *value.value + 0.0f;  // -0 is the tolerance 0
}

std::optional<uint64_t> ParseToleranceCounts(std::string_view text, std::string* error) {
  const auto value = ParseCount(text, kMaxToleranceCounts);
  if (!value.value) {
    *error = value.error + " (a whole number of raw counts)";
    return std::nullopt;
  }
  return *value.value;
}

// Parses one row; on a fault, `error` names the line and column. The flags'
// tolerance stands where the row gives none.
std::optional<CheckRow> ParseRow(const CsvTable& table, const CsvRow& row, const Tolerance& flags,
                                 std::string* error) {
  const auto& f = row.fields;
  const auto fail = [&](ListColumn column, const std::string& what) {
    *error = table.Where(row, column) + ": " + Quote(f[column]) + " " + what;
    return std::nullopt;
  };
  CheckRow c;
  c.row = &row;
  // The point's columns as poll and write read them.
  auto point = PointOfRow(table, row, ListUse::kCheck, error);
  if (!point) return std::nullopt;
  c.point = std::move(*point);
  const Point& p = c.point;
  if (!p.IsConditioned()) {
    // A row of the tool's own reading (a float, a bit, a coil) has no
    // conversion of the library's to check.
    const ListColumn column = p.bit ? kColBit : HoldsBits(p.table) ? kColTable : kColFormat;
    *error = table.Where(row, column) + ": " + Quote(f[column]) +
             " is read by poll itself, not converted by a conditioning type: check has nothing to check";
    return std::nullopt;
  }

  Direction direction;
  if (f[kColDirection] == "in") {
    direction = Direction::kIn;
  } else if (f[kColDirection] == "out") {
    direction = Direction::kOut;
  } else {
    return fail(kColDirection, "is neither 'in' nor 'out'");
  }
  c.call = CallOf(p, direction);  // every row starts from an incoming word of 0
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(f[kColInput]);
    if (!raw.value) return fail(kColInput, raw.error);
    c.call.raw = RawWordOfRegister(p.type, p.format, raw.value->word);
    if (f[kColExpect] == "not written") {
      c.expectWritten = false;
    } else {
      const auto value = ParseEngineering(f[kColExpect]);
      if (!value.value) return fail(kColExpect, value.error + " (an engineering value, or 'not written')");
      c.expectValue = *value.value;
    }
  } else {
    const auto eng = ParseEngineering(f[kColInput]);
    if (!eng.value) return fail(kColInput, eng.error);
    c.call.eng = *eng.value;
    const auto raw = ParseRaw(f[kColExpect]);
    if (!raw.value) return fail(kColExpect, raw.error + " (an integer raw word)");
    c.expectRaw = raw.value->word;
  }
  if (!f[kColQuality].empty()) {
    const auto quality = ParseQuality(f[kColQuality]);
    if (!quality.value) return fail(kColQuality, quality.error);
    c.expectQuality = *quality.value;
  }
  c.tolerance = flags;
  std::string why;
  if (!f[kColTolerance].empty()) {
    c.tolerance.eng = ParseTolerance(f[kColTolerance], &why);
    if (!c.tolerance.eng) return fail(kColTolerance, why);
  }
  if (!f[kColToleranceCounts].empty()) {
    c.tolerance.counts = ParseToleranceCounts(f[kColToleranceCounts], &why);
    if (!c.tolerance.counts) return fail(kColToleranceCounts, why);
  }
  return c;
}

// " within 0.05", " within 2 counts", " within 0.05 or 2 counts"; empty
// for an exact comparison.
std::string WithinText(const Tolerance& t) {
  std::string out;
  if (t.eng) out = Shortest(*t.eng);
  if (t.counts) {
    if (!out.empty()) out += " or ";
    out += std::to_string(*t.counts) + (*t.counts == 1 ? " count" : " counts");
  }
  return out.empty() ? out : " within " + out;
}

// Whether a value read back holds against the expectation.
bool ValueHolds(const CheckRow& c, float got) {
  if (got == c.expectValue || (std::isnan(got) && std::isnan(c.expectValue))) return true;
  double allowed = c.tolerance.eng ? static_cast<double>(*c.tolerance.eng) : 0.0;
  if (c.tolerance.counts) {
    // "None" does not scale: one count is one engineering unit.
    const double worth = CountWorth(c.point, c.call.raw).value_or(1.0);
    allowed = std::max(allowed, static_cast<double>(*c.tolerance.counts) * std::fabs(worth));
  }
  const double difference = std::fabs(static_cast<double>(got) - static_cast<double>(c.expectValue));
  return difference <= allowed;  // false for a NaN or infinite difference
}

// Whether a raw word written holds against the expectation, both read as the
// point writes them: within N counts, or within what X engineering units
// are worth in counts at the expected word (with both, the wider holds).
bool WordHolds(const CheckRow& c, uint32_t got) {
  if (got == c.expectRaw) return true;
  const bool wide = WritesUnsigned32(c.point.type, c.point.format);
  const auto number = [&](uint32_t w) {
    return wide ? static_cast<int64_t>(w) : static_cast<int64_t>(static_cast<int32_t>(w));
  };
  const int64_t difference = number(got) - number(c.expectRaw);
  const uint64_t counts = static_cast<uint64_t>(difference < 0 ? -difference : difference);
  if (c.tolerance.counts && counts <= *c.tolerance.counts) return true;
  if (!c.tolerance.eng) return false;
  // "None" does not scale: one count is one engineering unit.
  const double worth = std::fabs(CountWorth(c.point, c.expectRaw).value_or(1.0));
  return static_cast<double>(counts) * worth <= static_cast<double>(*c.tolerance.eng);
}

// Why the row does not hold; empty when it does.
std::string Mismatch(const CheckRow& c, const Result& r) {
  const PointConfig& p = c.point;
  std::string why;
  if (c.call.direction == Direction::kIn) {
    const bool holds = !c.expectWritten ? !r.written : r.written && ValueHolds(c, std::bit_cast<float>(r.bits));
    if (!holds) {
      // Values in the point's engineering unit, where the row names one.
      const std::string eu = p.eu.empty() ? std::string() : " " + Printable(p.eu, 40);
      why = "gives " + DescribeResult(p.type, p.format, Direction::kIn, r) + (r.written ? eu : std::string()) +
            ", expected " +
            (c.expectWritten ? Shortest(c.expectValue) + eu + WithinText(c.tolerance) : std::string("not written"));
    }
  } else if (!r.written || !WordHolds(c, r.bits)) {
    why = "gives " + DescribeResult(p.type, p.format, Direction::kOut, r) + ", expected " +
          std::to_string(static_cast<int32_t>(c.expectRaw)) + " (" + Hex(c.expectRaw, 8) + ")" +
          WithinText(c.tolerance);
  }
  if (c.expectQuality && r.quality != *c.expectQuality) {
    if (!why.empty()) why += "; ";
    why += "quality " + DescribeQualityAndStatus(r.quality) + ", expected " + Hex(*c.expectQuality, 4);
  }
  return why;
}

// One row as a JSON object: its conversion, then what the list expected.
void AppendJsonRow(std::string& out, const RecordPrinter& printer, const CheckRow& c, const Result& r,
                   const std::string& why) {
  const auto& f = c.row->fields;
  CheckFields expected;
  expected.name = f[kColName];
  expected.expect = f[kColExpect];
  expected.expectQuality = c.expectQuality;
  expected.mismatch = why;
  expected.tolerance = c.tolerance.eng;
  expected.toleranceCounts = c.tolerance.counts;
  ConversionRecord record = RecordOf(c.point, c.call, r, c.row->line);
  record.check = &expected;
  printer.Append(out, record);
}

// The flags' tolerance; nothing (after a complaint) when one is bad.
std::optional<Tolerance> ParseFlags(const CheckText& text) {
  Tolerance flags;
  std::string error;
  if (!text.tolerance.empty()) {
    flags.eng = ParseTolerance(text.tolerance, &error);
    if (!flags.eng) {
      Complain("--tolerance " + Quote(text.tolerance) + " " + error);
      return std::nullopt;
    }
  }
  if (!text.toleranceCounts.empty()) {
    flags.counts = ParseToleranceCounts(text.toleranceCounts, &error);
    if (!flags.counts) {
      Complain("--tolerance-counts " + Quote(text.toleranceCounts) + " " + error);
      return std::nullopt;
    }
  }
  return flags;
}

}  // namespace

int RunCheck(const CheckText& text) {
  const auto flags = ParseFlags(text);
  if (!flags) return kExitUsage;
  std::string error;
  const auto table = CsvTable::ReadFile(text.path, ListColumns(ListUse::kCheck), &error);
  if (!table) {
    Complain("check: " + error);
    return kExitUsage;
  }
  // Every row is read before any is converted: a list with a fault is
  // refused whole, each fault on a line of its own.
  std::vector<CheckRow> rows;
  bool malformed = false;
  for (const auto& row : table->Rows()) {
    auto parsed = ParseRow(*table, row, *flags, &error);
    if (!parsed) {
      Complain("check: " + error);
      malformed = true;
      continue;
    }
    rows.push_back(*parsed);
  }
  if (malformed) return kExitUsage;

  std::string out;
  std::size_t mismatches = 0;
  const auto json = MakeJsonPrinter();
  for (const auto& c : rows) {
    const Result r = Library(c.call);
    const std::string why = Mismatch(c, r);
    if (!why.empty()) ++mismatches;
    const auto& f = c.row->fields;
    if (text.json) {
      AppendJsonRow(out, *json, c, r, why);
    } else if (!why.empty()) {
      out += table->Where(*c.row) + " (" + Printable(f[kColName], 80) + "): " + f[kColDirection] + " " + c.point.code +
             " " + Printable(f[kColInput], 80) + " " + why + "\n";
    }
    Write(out);
    out.clear();
  }
  if (!text.json) {
    Write(std::to_string(rows.size()) + (rows.size() == 1 ? " row, " : " rows, ") + std::to_string(mismatches) +
          (mismatches == 1 ? " mismatch\n" : " mismatches\n"));
  }
  const int status = FinishOutput(mismatches == 0 ? kExitOk : kExitSomeBad);
  if (status == kExitSomeBad) {
    Complain("check: " + std::to_string(mismatches) + " of " + std::to_string(rows.size()) + " rows of " +
             table->Source() + " do not hold");
  }
  return status;
}

void AddCheckCommand(CLI::App& app, Commands& commands) {
  const auto text = std::make_shared<CheckText>();
  auto* check = app.add_subcommand("check", "convert every row of a point list and compare with its expectation, offline");
  check->add_option("points", text->path,
                    "the point list (CSV: name,type, a range as low,span or low,high or scale[,offset], and "
                    "direction,input,expect[,quality,tolerance,tolerance_counts]; poll's columns may stand beside them)")
      ->required();
  check->add_option("--tolerance", text->tolerance,
                    "a value read holds within X engineering units of its expectation (a row's tolerance column wins)")
      ->option_text("X");
  check->add_option("--tolerance-counts", text->toleranceCounts,
                    "a result holds within N raw counts of its expectation (a row's tolerance_counts column wins)")
      ->option_text("N");
  check->add_flag("--json", text->json, "one JSON object per row");
  check->footer("Example: kvrsig check examples/points.csv --tolerance 0.05");
  commands.push_back({check, [text] { return RunCheck(*text); }});
}

}  // namespace kvrsig_tool
