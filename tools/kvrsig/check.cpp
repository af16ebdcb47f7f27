// check.cpp - a commissioning list checked in one run: every row converted
// through the library and compared with what the list expects.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "convert.h"
#include "csv.h"
#include "host/registers.h"
#include "json.h"
#include "kvrsig.h"
#include "output.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

enum Column { kName, kType, kLow, kSpan, kDirection, kInput, kExpect, kFormat, kQuality };

const std::vector<CsvColumn> kColumns = {
    {"name", true},  {"type", true},   {"low", true},    {"span", true},    {"direction", true},
    {"input", true}, {"expect", true}, {"format", false}, {"quality", false},
};

// One row, parsed.
struct Point {
  const CsvRow* row;
  Settings settings;
  Call call;
  bool expectWritten = true;
  float expectValue = 0.0f;     // in
  uint32_t expectRaw = 0;       // out
  std::optional<uint16_t> expectQuality;
};

// The point list's vocabulary of raw formats.
std::optional<uint32_t> FormatOf(std::string_view text) {
  if (text.empty()) return 0u;
  if (text == "signed") return RAW_SIGNED;
  if (text == "32bit") return RAW_32BIT;
  if (text == "signed32") return RAW_SIGNED | RAW_32BIT;
  return std::nullopt;
}

// Parses one row; on a fault, `error` names the line and column.
std::optional<Point> ParsePoint(const CsvTable& table, const CsvRow& row, std::string* error) {
  const auto& f = row.fields;
  const auto fail = [&](Column column, const std::string& what) {
    *error = table.Where(row, column) + ": " + Quote(f[column]) + " " + what;
    return std::nullopt;
  };
  Point p;
  p.row = &row;
  Settings& s = p.settings;
  if (f[kName].empty()) return fail(kName, "is empty: every point needs a name");
  const auto type = ResolveType(f[kType]);
  if (!type.value) return fail(kType, type.error);
  s.type = *type.value;
  const auto catalogueRow = Display(s.type);
  if (!catalogueRow) return fail(kType, "is not in the library's catalogue");
  s.code = catalogueRow->code;
  const auto low = ParseEngineering(f[kLow]);
  if (!low.value) return fail(kLow, low.error);
  const auto span = ParseEngineering(f[kSpan]);
  if (!span.value) return fail(kSpan, span.error);
  s.eguLow = *low.value;
  s.eguSpan = *span.value;
  const auto format = FormatOf(f[kFormat]);
  if (!format) return fail(kFormat, "is not a format (empty, signed, 32bit or signed32)");
  s.rawFormat = *format;
  s.quality = 0;  // every row starts from an incoming word of 0

  Direction direction;
  if (f[kDirection] == "in") {
    direction = Direction::kIn;
  } else if (f[kDirection] == "out") {
    direction = Direction::kOut;
  } else {
    return fail(kDirection, "is neither 'in' nor 'out'");
  }
  p.call = MakeCall(s, direction);
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(f[kInput]);
    if (!raw.value) return fail(kInput, raw.error);
    p.call.raw = kvrsig::RawWordOfRegister(s.type, s.rawFormat, raw.value->word);
    if (f[kExpect] == "not written") {
      p.expectWritten = false;
    } else {
      const auto value = ParseEngineering(f[kExpect]);
      if (!value.value) return fail(kExpect, value.error + " (an engineering value, or 'not written')");
      p.expectValue = *value.value;
    }
  } else {
    const auto eng = ParseEngineering(f[kInput]);
    if (!eng.value) return fail(kInput, eng.error);
    p.call.eng = *eng.value;
    const auto raw = ParseRaw(f[kExpect]);
    if (!raw.value) return fail(kExpect, raw.error + " (an integer raw word)");
    p.expectRaw = raw.value->word;
  }
  if (!f[kQuality].empty()) {
    const auto quality = ParseQuality(f[kQuality]);
    if (!quality.value) return fail(kQuality, quality.error);
    p.expectQuality = *quality.value;
  }
  return p;
}

// Why the row does not hold; empty when it does.
std::string Mismatch(const Point& p, const Result& r) {
  const Settings& s = p.settings;
  const bool in = p.call.direction == Direction::kIn;
  std::string why;
  if (in) {
    const float got = std::bit_cast<float>(r.bits);
    const bool holds = !p.expectWritten ? !r.written
                                        : r.written && (got == p.expectValue || (std::isnan(got) && std::isnan(p.expectValue)));
    if (!holds) {
      why = "gives " + DescribeResult(s, Direction::kIn, r) + ", expected " +
            (p.expectWritten ? Shortest(p.expectValue) : std::string("not written"));
    }
  } else if (!r.written || r.bits != p.expectRaw) {
    why = "gives " + DescribeResult(s, Direction::kOut, r) + ", expected " +
          std::to_string(static_cast<int32_t>(p.expectRaw)) + " (" + Hex(p.expectRaw, 8) + ")";
  }
  if (p.expectQuality && r.quality != *p.expectQuality) {
    if (!why.empty()) why += "; ";
    why += "quality " + DescribeQualityAndStatus(r.quality) + ", expected " + Hex(*p.expectQuality, 4);
  }
  return why;
}

}  // namespace

int RunCheck(const std::string& path, bool json) {
  std::string error;
  const auto table = CsvTable::ReadFile(path, kColumns, &error);
  if (!table) {
    Complain("check: " + error);
    return kExitUsage;
  }
  // Every row is read before any is converted: a list with a fault is
  // refused whole, each fault on a line of its own.
  std::vector<Point> points;
  bool malformed = false;
  for (const auto& row : table->Rows()) {
    auto point = ParsePoint(*table, row, &error);
    if (!point) {
      Complain("check: " + error);
      malformed = true;
      continue;
    }
    points.push_back(*point);
  }
  if (malformed) return kExitUsage;

  std::string out;
  std::size_t mismatches = 0;
  for (const auto& p : points) {
    const Result r = Library(p.call);
    const std::string why = Mismatch(p, r);
    if (!why.empty()) ++mismatches;
    const auto& f = p.row->fields;
    if (json) {
      JsonObject o(out);
      AddConversionFields(o, RecordOf(p.settings, p.call, r, p.row->line));
      o.String("name", f[kName]).String("expect", f[kExpect]);
      if (p.expectQuality) {
        o.Uint("expect_quality", *p.expectQuality);
      } else {
        o.Null("expect_quality");
      }
      o.Bool("ok", why.empty());
      if (why.empty()) {
        o.Null("mismatch");
      } else {
        o.String("mismatch", why);
      }
      o.End();
    } else if (!why.empty()) {
      out += table->Where(*p.row) + " (" + Printable(f[kName], 80) + "): " + f[kDirection] + " " + p.settings.code + " " +
             Printable(f[kInput], 80) + " " + why + "\n";
    }
    Write(out);
    out.clear();
  }
  if (!json) {
    Write(std::to_string(points.size()) + (points.size() == 1 ? " row, " : " rows, ") + std::to_string(mismatches) +
          (mismatches == 1 ? " mismatch\n" : " mismatches\n"));
  }
  const int status = FinishOutput(mismatches == 0 ? kExitOk : kExitSomeBad);
  if (status == kExitSomeBad) {
    Complain("check: " + std::to_string(mismatches) + " of " + std::to_string(points.size()) +
             " rows of " + table->Source() + " do not hold");
  }
  return status;
}

}  // namespace kvrsig_tool
