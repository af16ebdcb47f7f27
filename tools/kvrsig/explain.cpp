// explain.cpp - one conversion, step by step, checked against the library.
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "convert.h"
#include "kvrsig.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Value(float v) {
  return Shortest(v) + " [" + HexFloat(v) + ", bits " + Hex(std::bit_cast<uint32_t>(v), 8) + "]";
}

std::string Outcome(Direction direction, const Result& r) {
  std::string text;
  if (!r.written) {
    text = "result not written";
  } else if (direction == Direction::kIn) {
    text = "result " + Shortest(std::bit_cast<float>(r.bits)) + " (bits " + Hex(r.bits, 8) + ")";
  } else {
    text = "result " + std::to_string(static_cast<int32_t>(r.bits)) + " (" + Hex(r.bits, 8) + ")";
  }
  return text + ", quality " + Hex(r.quality, 4) + " " + DescribeQuality(r.quality);
}

bool ReadsFormat(const Call& call) {
  return call.type == SIGCOND_LIN || (call.type == SIGCOND_NONE && call.direction == Direction::kIn);
}

}  // namespace

int ReportExplained(const Call& call, const Result& model, const Result& library) {
  Print("steps:   " + Outcome(call.direction, model));
  Print("library: " + Outcome(call.direction, library));
  if (Agree(call.direction, model, library)) {
    const bool bothNaN = model.written && call.direction == Direction::kIn &&
                         std::isnan(std::bit_cast<float>(model.bits)) && model.bits != library.bits;
    Print(bothNaN ? "the steps reproduce the library's result (both NaN; a NaN's sign and payload may differ) and quality"
                  : "the steps reproduce the library's result and quality bit for bit");
    return std::fflush(stdout) == 0 ? kExitOk : kExitSystem;
  }
  Print("MISMATCH: the steps do not reproduce the library's result");
  Complain("explain: the library's result differs from the worked steps (" + Outcome(call.direction, library) +
           "; expected " + Outcome(call.direction, model) + ")");
  return kExitSomeBad;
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
  Call call = MakeCall(*settings, direction);
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(valueText);
    if (!raw.value) {
      Complain("raw value " + Quote(valueText) + " " + raw.error);
      return kExitUsage;
    }
    call.raw = raw.value->word;
  } else {
    const auto eng = ParseEngineering(valueText);
    if (!eng.value) {
      Complain("engineering value " + Quote(valueText) + " " + eng.error);
      return kExitUsage;
    }
    call.eng = *eng.value;
  }

  Print(std::string(direction == Direction::kIn ? "InputSigCond32" : "OutputSigCond32") + " of type " +
        std::to_string(call.type) + " " + settings->code + " \"" + settings->description + "\"");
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
    char label[16];
    std::snprintf(label, sizeof label, "%3d. ", ++number);
    Print(label + step);
  }
  return ReportExplained(call, model, library);
}

}  // namespace kvrsig_tool
