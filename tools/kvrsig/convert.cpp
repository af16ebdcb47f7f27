// convert.cpp - in, out and sweep: values from the command line or, one per
// line, from standard input, streamed through the library.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "commands.h"
#include "json.h"
#include "line_reader.h"
#include "output.h"
#include "raw_scale.h"
#include "settings.h"
#include "text.h"
#include "type_facts.h"

namespace kvrsig_tool {
namespace {

// Also keeps the product of distance and step number in SweepIn inside int64_t: a distance of
// 4294967295 counts times 10000000 is about 4.3e16, and the limit is about 9.2e18.
constexpr uint64_t kMaxSweepSteps = 10000000;  // ten million rows at most
// SweepOut takes this as it is; SweepIn lowers it when the two ends are fewer counts apart.
constexpr uint64_t kDefaultSweepSteps = 10;

// The settings' printer and the row buffer it fills, reused for every value:
// a million-line stream costs no allocation per line.
class Converter {
 public:
  Converter(const Settings& s, Direction direction)
      : s_(s), printer_(MakePrinter(FormOf(s), PrintOptionsOf(s, direction))) {}

  // Called once, before the first row; a form without a header gives an empty text, and then
  // nothing is written.
  void Header() {
    const std::string header = printer_->Header();
    if (!header.empty()) Write(header);
  }

  // The conversion runs here, through Library(); `line` is the number shown for the value: an
  // input line, an argument's position or a sweep row, counted from 1. The row is cleared first
  // because Append adds to what the string already holds.
  void Convert(const Call& call, uint64_t line, std::optional<float> signal = std::nullopt) {
    row_.clear();
    printer_->Append(row_, RecordOf(s_, call, Library(call), line, signal));
    Write(row_);
  }

  // A bad standard-input line: with --json its object stands in the stream,
  // in its place; otherwise a complaint.
  void Bad(uint64_t line, const std::string& error) {
    if (!s_.json) {
      Complain("line " + std::to_string(line) + ": " + error);
      return;
    }
    row_.clear();
    AppendJsonLineError(row_, line, error);
    Write(row_);
  }

 private:
  // A reference, so the settings must outlive the converter; the callers keep both on the stack,
  // settings first.
  const Settings& s_;
  std::unique_ptr<RecordPrinter> printer_;
  // Shared by Convert and Bad, which both clear it before filling it.
  std::string row_;
};

// Reads, parses and writes one line at a time, so results appear before later lines have been
// checked. A bad line therefore cannot hold back the others: it is reported, remembered in `bad`,
// and changes only the exit status at the end.
int ConvertStandardInput(const Settings& s, Direction direction) {
  // Piped or redirected input gets no such hint.
  if (StandardInputIsTerminal()) {
    Complain(std::string("reading ") + (direction == Direction::kIn ? "raw" : "engineering") +
             " values from standard input, one per line; end with Ctrl-D");
  }
  Converter converter(s, direction);
  converter.Header();
  LineReader reader;
  std::string line;
  // One call serves all lines, with ParseValue putting each value into it. A failed parse may
  // leave it half changed, which does no harm because the loop then goes on without converting.
  Call call = CallOf(s, direction);
  float signal = 0.0f;
  bool bad = false;
  for (uint64_t number = 1;; ++number) {
    const auto status = reader.Next(line);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      Complain(std::string("cannot read standard input: ") + std::strerror(reader.ErrorNumber()));
      return kExitSystem;
    }
    // Without this test a long or endless input would be read on after the output has stopped
    // accepting rows.
    if (OutputFailed()) return FinishOutput(kExitSystem);
    std::string error;
    if (status == LineReader::Status::kTooLong) {
      error = "longer than " + std::to_string(kMaxLine) + " bytes, skipped";
    } else {
      const std::string_view value = Trim(line);
      if (value.empty()) continue;  // blank lines carry no value
      // A JSON line's error holds the text as read; its writer escapes it.
      ParseValue(s, direction, value, call, &error, &signal, s.json ? Quoting::kVerbatim : Quoting::kEscaped);
    }
    // The error text alone decides, for an overlong line and a failed parse alike; the result of
    // ParseValue is not looked at, so it has to fill in the text whenever it fails.
    if (!error.empty()) {
      converter.Bad(number, error);
      bad = true;
      continue;
    }
    converter.Convert(call, number, signal);
  }
  return FinishOutput(bad ? kExitSomeBad : kExitOk);
}

// Packs the decimal digits into four bits each, lowest digit first: 1234 gives 4, then 3 << 4, 2
// << 8 and 1 << 12, together 0x1234. Zero and negative numbers give 0. Eight digits fill the word,
// so the number must not exceed 99999999; a ninth would shift by 32.
uint32_t BcdOf(int64_t number) {
  uint32_t word = 0;
  for (int shift = 0; number > 0; shift += 4, number /= 10) word |= static_cast<uint32_t>(number % 10) << shift;
  return word;
}

int SweepIn(const Settings& s, const SweepText& text, std::optional<uint64_t> steps) {
  // By default the whole raw scale of the type in its format; a BCD scale
  // is walked in decimal, so that every row is a valid BCD word.
  const auto scale = ScaleOf(s.point);
  // Past this test a type without a scale has both ends typed, so the zeros put in for them below
  // are always overwritten.
  if (!scale && (text.from.empty() || text.to.empty())) {
    Complain("sweep: " + s.point.code + " has no raw scale of its own: give --from and --to");
    return kExitUsage;
  }
  // One typed end is enough to turn this off: the sweep then steps through plain raw words, and
  // those in between need not be valid BCD.
  const bool decimalBcd = IsBcd(s.point.type) && text.from.empty() && text.to.empty();
  int64_t a = 0, b = 0;
  if (decimalBcd) {
    // Here a and b are decimal numbers, not raw words; BcdOf turns each step into its word inside
    // the loop.
    b = static_cast<int64_t>(Facts(s.point.type)->fullScale);
  } else {
    a = scale ? scale->first : 0;
    b = scale ? scale->last : 0;
  }
  // The tuples carry pointers to a and b, so storing through `end` replaces the default; an end
  // that was not typed keeps it.
  for (const auto& [option, typed, end] : {std::tuple{"--from", &text.from, &a}, std::tuple{"--to", &text.to, &b}}) {
    if (typed->empty()) continue;
    const auto parsed = ParseRaw(*typed);
    if (!parsed.value) {
      Complain(std::string(option) + " " + Quote(*typed) + " " + parsed.error);
      return kExitUsage;
    }
    *end = parsed.value->number;
  }
  // Raw values are whole counts: more steps than counts would repeat rows.
  const int64_t distance = b - a;
  // The distance is negative when the sweep runs downwards: from 10 to 4 it is -6, with 6 counts.
  const auto counts = static_cast<uint64_t>(distance < 0 ? -distance : distance);
  // Only the default is fitted to a short range: 0 to 3 gives 3 steps and 4 rows, while an
  // explicit --steps 10 is refused below. Equal ends give 0 steps and a single row.
  const uint64_t n = steps ? *steps : std::min<uint64_t>(kDefaultSweepSteps, counts);
  if (n > counts) {
    Complain("--steps " + std::to_string(n) + " is more than the " + std::to_string(counts) + " counts from " +
             std::to_string(a) + " to " + std::to_string(b));
    return kExitUsage;
  }
  Converter converter(s, Direction::kIn);
  converter.Header();
  Call call = CallOf(s, Direction::kIn);
  for (uint64_t i = 0; i <= n; ++i) {
    // Multiplying before dividing keeps the steps even and makes the last offset exactly the
    // distance. From 0 to 4095 in 10 steps, i = 1 gives 409, i = 5 gives 2047 and i = 10 gives
    // 4095. As n is at most the number of counts, each step moves by at least one count and no row
    // repeats. The test for 0 avoids a division by zero.
    const int64_t offset = n == 0 ? 0 : distance * static_cast<int64_t>(i) / static_cast<int64_t>(n);
    const int64_t number = a + offset;
    // Keeps the low 32 bits, so a negative number becomes its two's complement word: -1 gives
    // 0xFFFFFFFF.
    call.raw = decimalBcd ? BcdOf(number) : static_cast<uint32_t>(static_cast<uint64_t>(number));
    // Done to each word after stepping, not to the ends, so the rows stay evenly spaced over the
    // numbers as given.
    if (s.signExtend) call.raw = RawWordOfRegister(s.point.type, s.point.format, call.raw);
    converter.Convert(call, i + 1);
    if (OutputFailed()) break;
  }
  return FinishOutput(kExitOk);
}

int SweepOut(const Settings& s, const SweepText& text, std::optional<uint64_t> steps) {
  // By default the point's whole range, eguLow to eguLow + eguSpan (or the
  // signal range with --signal).
  double ends[2] = {s.signal ? s.signal->low : s.point.low,
                    s.signal ? s.signal->high
                             : static_cast<float>(static_cast<double>(s.point.low) + static_cast<double>(s.point.span))};
  // With --signal the typed ends are signal values, like the defaults they replace.
  const std::string* typed[2] = {&text.from, &text.to};
  const char* options[2] = {"--from", "--to"};
  for (int i = 0; i < 2; ++i) {
    if (typed[i]->empty()) continue;
    const auto value = ParseEngineering(*typed[i]);
    // Infinity and NaN can parse as values, so they are tested apart from a failed parse and get
    // their own message.
    if (!value.value || !std::isfinite(*value.value)) {
      Complain(std::string(options[i]) + " " + Quote(*typed[i]) + " " +
               (value.value ? std::string("is not finite: a sweep needs finite ends") : value.error));
      return kExitUsage;
    }
    ends[i] = *value.value;
  }
  const double start = ends[0], end = ends[1];
  // Typed ends have already passed this test, so it can only fail for a default end, such as a low
  // end and span whose sum is too large for a float.
  if (!std::isfinite(start) || !std::isfinite(end)) {
    Complain("sweep: the point's range " + Shortest(static_cast<float>(start)) + " to " +
             Shortest(static_cast<float>(end)) + " is not finite: give --from and --to");
    return kExitUsage;
  }
  const uint64_t n = steps ? *steps : kDefaultSweepSteps;
  Converter converter(s, Direction::kOut);
  converter.Header();
  Call call = CallOf(s, Direction::kOut);
  for (uint64_t i = 0; i <= n; ++i) {
    // Both ends exactly as given; the points between, evenly spaced, each
    // rounded once to the float the conversion receives.
    double point = end;
    // The last row skips the formula, whose rounding could miss the end slightly. From 0 to 100 in
    // 4 steps the points are 0, 25, 50, 75 and 100. With 0 steps the formula is never reached, so
    // nothing is divided by zero and the one row is the --to end.
    if (i < n) point = start + (end - start) * static_cast<double>(i) / static_cast<double>(n);
    const auto value = static_cast<float>(point);
    // The conversion receives engineering units, while the row is also given the value before
    // mapping.
    call.eng = s.signal ? EngineeringOfSignal(s, value) : value;
    converter.Convert(call, i + 1, value);
    if (OutputFailed()) break;
  }
  return FinishOutput(kExitOk);
}

}  // namespace

int RunConvert(Direction direction, const ConversionText& options, const std::vector<std::string>& values) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  if (values.empty()) return ConvertStandardInput(*settings, direction);

  // Every value is checked before anything is written: one bad argument
  // gives its error and no results at all.
  std::vector<Call> calls;
  // Runs parallel to `calls`: the same index belongs to the same argument.
  std::vector<float> signals;
  calls.reserve(values.size());
  for (const auto& value : values) {
    Call call = CallOf(*settings, direction);
    float signal = 0.0f;
    std::string error;
    if (!ParseValue(*settings, direction, value, call, &error, &signal)) {
      Complain(error);
      return kExitUsage;
    }
    calls.push_back(call);
    signals.push_back(signal);
  }
  Converter converter(*settings, direction);
  converter.Header();
  for (std::size_t i = 0; i < calls.size(); ++i) converter.Convert(calls[i], i + 1, signals[i]);
  return FinishOutput(kExitOk);
}

int RunSweep(Direction direction, const ConversionText& options, const SweepText& text) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  // Left unset when --steps was not typed, so that each direction can choose its own default; 0 is
  // a real request and must stay distinct from that.
  std::optional<uint64_t> steps;
  if (!text.steps.empty()) {
    const auto parsed = ParseCount(text.steps, kMaxSweepSteps);
    if (!parsed.value) {
      Complain("--steps " + Quote(text.steps) + " " + parsed.error);
      return kExitUsage;
    }
    steps = parsed.value;
  }
  return direction == Direction::kIn ? SweepIn(*settings, text, steps) : SweepOut(*settings, text, steps);
}

// The options are bound to the fields of `t` by reference and filled when the command line is
// parsed, so `t` must live until the command has run.
void AddConversionOptions(CLI::App* app, ConversionText& t, bool withOutputForm, bool readsRaw) {
  auto* low = app->add_option("--low", t.low, "engineering value at the low end of the raw scale (default 0)")->option_text("L");
  auto* span = app->add_option("--span", t.span, "engineering span, high end minus low end (default 100)")->option_text("S");
  auto* range = app->add_option("--range", t.range, "the engineering range LO:HI, instead of --low and --span")->option_text("LO:HI");
  // CLI11 applies an exclusion both ways, so the order on the command line does not matter.
  range->excludes(low)->excludes(span);
  auto* scale = app->add_option("--scale", t.scale,
                                "engineering units per raw count: value = raw * scale + offset at the ends of the raw "
                                "scale, instead of --low and --span")
                    ->option_text("K");
  // Together with the exclusions above, this leaves one way at a time to state the range: --low
  // and --span, --range, or --scale.
  scale->excludes(low)->excludes(span)->excludes(range);
  app->add_option("--offset", t.offset, "the engineering value of raw 0, with --scale (default 0)")
      ->option_text("O")
      ->needs(scale);
  app->add_option("--signal", t.signal, "signal range LO:HI (4:20 for mA) mapped onto the engineering range")
      ->option_text("LO:HI");
  app->add_flag("--signed", t.isSigned, "set RAW_SIGNED (None and Lin only: the other types do not read it)");
  app->add_flag("--32bit", t.is32Bit, "set RAW_32BIT (None and Lin only: the other types do not read it)");
  if (readsRaw) {
    app->add_flag("--no-sign-extend", t.noSignExtend,
                  "pass raw words as typed: by default a 16-bit register of 0x8000 to 0xFFFF is sign-extended "
                  "for signed 16-bit Lin, as a host does");
  }
  app->add_option("--quality", t.quality, "quality word passed in, 0 to 0xFFFF (default 0)")->option_text("Q");
  auto* json = app->add_flag("--json", t.json, "one JSON object per line");
  if (withOutputForm) {
    app->add_flag("--bits", t.bits, "also print float bit patterns");
    app->add_flag("--csv", t.csv, "CSV with a header line")->excludes(json);
  }
}

void AddConvertCommands(CLI::App& app, Commands& commands) {
  struct Values {
    ConversionText text;
    std::vector<std::string> values;
  };
  // Parsing happens after this function has returned. The copy of the pointer captured in the
  // command's `run` keeps the bound fields alive, so `commands` must outlive the parsing.
  const auto in = std::make_shared<Values>();
  auto* inApp = app.add_subcommand("in", "raw -> engineering: RAW values, or one per line from standard input");
  inApp->add_option("type", in->text.type, "code or index")->required();
  inApp->add_option("raw", in->values, "raw values; none: read standard input");
  AddConversionOptions(inApp, in->text, true, true);
  inApp->footer("Example: kvrsig in 12AL 2048 5000   (eguLow 0, eguSpan 100)");
  // The final `true` is takesValues: a raw value such as -5 is a positional here and must not be
  // taken for an option.
  commands.push_back({inApp, [in] { return RunConvert(Direction::kIn, in->text, in->values); }, true});

  const auto out = std::make_shared<Values>();
  auto* outApp = app.add_subcommand("out", "engineering -> raw: ENG values, or one per line from standard input");
  outApp->add_option("type", out->text.type, "code or index")->required();
  outApp->add_option("eng", out->values, "engineering values (signal values with --signal); none: read standard input");
  AddConversionOptions(outApp, out->text, true, false);
  outApp->footer("Examples: kvrsig out LVZ 12.0 --low 4 --span 16   (a 4 to 20 mA loop)\n"
                 "          kvrsig out LVZ 12.5 --signal 4:20       (12.5 mA on a point of 0 to 100)");
  commands.push_back({outApp, [out] { return RunConvert(Direction::kOut, out->text, out->values); }, true});

  struct Sweep {
    ConversionText text;
    SweepText range;
    bool in = false;
    bool out = false;
  };
  const auto sweep = std::make_shared<Sweep>();
  auto* sweepApp = app.add_subcommand("sweep", "a transfer table, by default over the type's whole scale in 10 steps");
  sweepApp->add_option("type", sweep->text.type, "code or index")->required();
  sweepApp->add_option("--from", sweep->range.from, "first value (raw with --in, engineering with --out; default: the start of the scale)")->option_text("A");
  sweepApp->add_option("--to", sweep->range.to, "last value (default: the end of the scale)")->option_text("B");
  sweepApp->add_option("--steps", sweep->range.steps, "number of steps, 0 to 10000000 (default 10); N steps give N + 1 rows")->option_text("N");
  auto* inFlag = sweepApp->add_flag("--in", sweep->in, "raw -> engineering (the default)");
  auto* outFlag = sweepApp->add_flag("--out", sweep->out, "engineering -> raw");
  // The direction is read from --out alone; --in states the default and conflicts with --out.
  inFlag->excludes(outFlag);
  // The direction is not known until parsing, so the raw-reading option is offered for both.
  AddConversionOptions(sweepApp, sweep->text, true, true);
  sweepApp->footer("Example: kvrsig sweep SQR --out --from 0 --to 100 --steps 4");
  // takesValues stays false, because the ends of a sweep are given through options and not as
  // positionals.
  commands.push_back({sweepApp, [sweep] {
                        return RunSweep(sweep->out ? Direction::kOut : Direction::kIn, sweep->text, sweep->range);
                      }});
}

}  // namespace kvrsig_tool
