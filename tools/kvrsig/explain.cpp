// explain.cpp - one conversion, step by step, checked against the library.
#include <CLI/CLI.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "host/ua_status.h"
#include "json.h"
#include "kvrsig.h"
#include "output.h"
#include "printers.h"
#include "settings.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// Shows one conversion twice, once as worked steps and once as the library computes it, and says
// whether the two agree. RunExplain turns the typed texts into a Call, runs Model with a Trace
// that collects the steps, then runs Library on the same Call. Both results go to ReportExplained
// for text or to ReportExplainedJson for one JSON line, and Agree decides the exit status in
// either. AddExplainCommand registers the subcommand and the closure that starts RunExplain once
// parsing is over.
void Print(const std::string& text) {
  Write(text);
  Write("\n");
}

// Gives the decimal, the hex float and the bit pattern side by side, so two floats that look close
// in decimal can still be told apart.
std::string Value(float v) {
  return Shortest(v) + " [" + HexFloat(v) + ", bits " + Hex(std::bit_cast<uint32_t>(v), 8) + "]";
}

// The same 32 bits are read by direction: as a float for an input conversion, as a signed integer
// for an output one. Output bits 0xFFFFFFFB therefore read as -5. When nothing was written the
// bits are left out, but the quality is still shown.
std::string Outcome(Direction direction, const Result& r) {
  std::string text;
  if (!r.written) {
    text = "result not written";
  } else if (direction == Direction::kIn) {
    text = "result " + Shortest(std::bit_cast<float>(r.bits)) + " (bits " + Hex(r.bits, 8) + ")";
  } else {
    text = "result " + std::to_string(static_cast<int32_t>(r.bits)) + " (" + Hex(r.bits, 8) + ")";
  }
  return text + ", quality " + DescribeQualityAndStatus(r.quality);
}

// A result as a JSON object, inside the explain object.
std::string ResultJson(Direction direction, const Result& r) {
  std::string out;
  JsonObject o(out);
  o.Bool("written", r.written);
  if (!r.written) {
    o.Null(direction == Direction::kIn ? "value" : "raw");
  } else if (direction == Direction::kIn) {
    o.Float("value", std::bit_cast<float>(r.bits));
  } else {
    o.Uint("raw", r.bits);
  }
  // Written even when the result was not, unlike the value or raw field above, which is null in
  // that case.
  o.Uint("bits", r.bits).Uint("quality", r.quality);
  o.Uint("ua_status", kvrsig::UaStatusOfQuality(r.quality));
  // Close rather than End, because End would put a newline in the middle of the enclosing object's
  // line.
  o.Close();
  return out;
}

// Only steers the "(not read by this type)" remark in the text report; the format is passed on in
// the call either way.
bool ReadsFormat(const Call& call) {
  return call.type == SIGCOND_LIN || (call.type == SIGCOND_NONE && call.direction == Direction::kIn);
}

}  // namespace

int ReportExplained(const Call& call, const Result& model, const Result& library) {
  Print("steps:   " + Outcome(call.direction, model));
  Print("library: " + Outcome(call.direction, library));
  if (Agree(call.direction, model, library)) {
    // Agree has already accepted the pair, yet two NaNs can differ in bits, as 0x7FC00000 and
    // 0xFFC00000 do. The message must then not claim a match bit for bit.
    const bool bothNaN = model.written && call.direction == Direction::kIn &&
                         std::isnan(std::bit_cast<float>(model.bits)) && model.bits != library.bits;
    Print(bothNaN ? "the steps reproduce the library's result (both NaN; a NaN's sign and payload may differ) and quality"
                  : "the steps reproduce the library's result and quality bit for bit");
    return FinishOutput(kExitOk);
  }
  Print("MISMATCH: the steps do not reproduce the library's result");
  // The status is taken once the whole report is written, and the complaint follows it, repeating
  // both outcomes so that it can be understood without the report.
  const int status = FinishOutput(kExitSomeBad);
  Complain("explain: the library's result differs from the worked steps (" + Outcome(call.direction, library) +
           "; expected " + Outcome(call.direction, model) + ")");
  return status;
}

int ReportExplainedJson(const Call& call, const std::string& code, const Trace& trace, const Result& model,
                        const Result& library) {
  const bool in = call.direction == Direction::kIn;
  std::string out;
  JsonObject o(out);
  o.String("direction", in ? "in" : "out").String("type", code).Uint("index", call.type);
  o.Float("low", call.eguLow).Float("span", call.eguSpan).Uint("format", call.rawFormat);
  if (in) {
    o.Uint("raw", call.raw);
  } else {
    o.Float("value", call.eng);
  }
  o.Uint("quality_in", call.quality);
  std::string steps = "[";
  for (const auto& step : trace.Steps()) {
    // More than the opening bracket means a step is already there. Even an empty step adds its two
    // quotes, so the length is a reliable sign.
    if (steps.size() > 1) steps += ',';
    AppendJsonString(steps, step);
  }
  steps += ']';
  o.Json("steps", steps);
  o.Json("model", ResultJson(call.direction, model)).Json("library", ResultJson(call.direction, library));
  const bool agree = Agree(call.direction, model, library);
  o.Bool("agree", agree);
  // Ends the object and its line; no field can be added to o after this.
  o.End();
  Write(out);
  const int status = FinishOutput(agree ? kExitOk : kExitSomeBad);
  if (!agree) Complain("explain: the library's result differs from the worked steps");
  return status;
}

int RunExplain(const std::string& directionText, const ConversionText& options, const std::string& valueText) {
  Direction direction;
  if (directionText == "in") {
    direction = Direction::kIn;
  } else if (directionText == "out") {
    direction = Direction::kOut;
  } else {
    Complain("explain: direction " + Quote(directionText) + " is neither 'in' nor 'out'");
    return kExitUsage;
  }
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  Call call = CallOf(*settings, direction);
  std::string error;
  // Has to precede Model and Library, which both work from the finished call: the typed value goes
  // in as raw for "in" and as eng for "out".
  if (!ParseValue(*settings, direction, valueText, call, &error)) {
    Complain(error);
    return kExitUsage;
  }
  // Branches off before the first Print, so that JSON output holds the one object and none of the
  // text report.
  if (settings->json) {
    Trace trace;
    const Result model = Model(call, &trace);
    return ReportExplainedJson(call, settings->point.code, trace, model, Library(call));
  }

  Print(std::string(direction == Direction::kIn ? "InputSigCond32" : "OutputSigCond32") + " of type " +
        std::to_string(call.type) + " " + settings->point.code + " \"" + settings->description + "\"");
  Print("  eguLow    " + Value(call.eguLow));
  Print("  eguSpan   " + Value(call.eguSpan));
  if (direction == Direction::kIn) {
    Print("  rawValue  " + Hex(call.raw, 8) + " (unsigned " + std::to_string(call.raw) + ", signed " +
          std::to_string(static_cast<int32_t>(call.raw)) + ")");
  } else {
    Print("  engValue  " + Value(call.eng));
  }
  Print("  rawFormat " + Hex(call.rawFormat, 8) + (ReadsFormat(call) ? "" : " (not read by this type)"));
  Print("  quality   " + Hex(call.quality, 4) + " passed in");

  Trace trace;
  const Result model = Model(call, &trace);
  const Result library = Library(call);
  int number = 0;
  for (const auto& step : trace.Steps()) {
    // Large enough for any int: at most 11 characters, then the dot, the blank and the terminating
    // NUL make 14.
    char label[16];
    std::snprintf(label, sizeof label, "%3d. ", ++number);
    Print(label + step);
  }
  return ReportExplained(call, model, library);
}

void AddExplainCommand(CLI::App& app, Commands& commands) {
  struct Explain {
    ConversionText text;
    std::string direction;
    std::string value;
  };
  // The options keep references to these strings and the closure runs after this function has
  // returned. Capturing the shared pointer by value keeps the strings alive for both; a plain
  // local would leave them dangling.
  const auto e = std::make_shared<Explain>();
  auto* explain = app.add_subcommand("explain", "every arithmetic step of one conversion, checked against the library");
  // CLI11 fills positional arguments in the order they are added, so these three calls fix the
  // command line as direction, type, value.
  explain->add_option("direction", e->direction, "in or out")->required();
  explain->add_option("type", e->text.type, "code or index")->required();
  explain->add_option("value", e->value, "one raw value (in) or engineering value (out)")->required();
  AddConversionOptions(explain, e->text, false, true);
  explain->footer("Example: kvrsig explain out SQR 100");
  commands.push_back({explain, [e] { return RunExplain(e->direction, e->text, e->value); }, true});
}

}  // namespace kvrsig_tool
