// settings.cpp - the conversion options parsed, every one before anything
// is converted.
#include "settings.h"

#include <bit>

#include "catalogue.h"
#include "kvrsig.h"
#include "output.h"
#include "raw_scale.h"
#include "text.h"

namespace kvrsig_tool {

namespace {

// The point's range from --scale/--offset, --range or --low/--span (the
// format already set: it decides the raw scale); false after a complaint.
bool ParseRange(const ConversionText& text, PointConfig& p) {
  // The branches go by precedence: a scale wins over a range, and a range over low and span. The
  // last branch always has text to parse, because ConversionText starts low at "0" and span at
  // "100".
  if (!text.scale.empty()) {
    const auto scale = ParseFactor(text.scale);
    if (!scale.value) {
      Complain("--scale " + Quote(text.scale) + " " + scale.error);
      return false;
    }
    // An absent offset counts as 0. The offset is looked at only when a scale is given.
    const auto offset = text.offset.empty() ? Parsed<double>{0.0, {}} : ParseFactor(text.offset);
    if (!offset.value) {
      Complain("--offset " + Quote(text.offset) + " " + offset.error);
      return false;
    }
    std::string why;
    const auto range = RangeOfScale(p, *scale.value, *offset.value, &why);
    if (!range) {
      Complain("--scale " + Quote(text.scale) + ": " + why);
      return false;
    }
    p.low = range->low;
    p.span = range->span;
  } else if (!text.range.empty()) {
    const auto range = ParseRangeText(text.range);
    if (!range.value) {
      Complain("--range " + Quote(text.range) + " " + range.error);
      return false;
    }
    // Two finite ends can still be too far apart: -3e38:3e38 spans 6e38, which no float holds, so
    // SpanOf returns nothing.
    const auto span = SpanOf(*range.value);
    if (!span) {
      Complain("--range " + Quote(text.range) + " spans more than the largest float (3.4028235e+38)");
      return false;
    }
    p.low = range.value->low;
    p.span = *span;
  } else {
    // ParseEngineering also takes inf and nan, so a successful parse does not yet make a usable
    // range; RangeProblemOf below has the last word.
    const auto low = ParseEngineering(text.low);
    if (!low.value) {
      Complain("--low " + Quote(text.low) + " " + low.error);
      return false;
    }
    const auto span = ParseEngineering(text.span);
    if (!span.value) {
      Complain("--span " + Quote(text.span) + " " + span.error);
      return false;
    }
    p.low = *low.value;
    p.span = *span.value;
  }
  // The list's rule for a range, on the command line as well.
  if (const auto problem = RangeProblemOf(p.low, p.span)) {
    // The same precedence as above, so the complaint names the option the numbers came from. Only
    // the low and span pair has two options to tell apart, and problem->end picks the one to
    // blame, or both.
    if (!text.scale.empty()) {
      Complain("--scale " + Quote(text.scale) + ": " + problem->why);
    } else if (!text.range.empty()) {
      Complain("--range " + Quote(text.range) + ": " + problem->why);
    } else if (problem->end == RangeEnd::kLow) {
      Complain("--low " + Quote(text.low) + " " + problem->why);
    } else if (problem->end == RangeEnd::kSpan) {
      Complain("--span " + Quote(text.span) + " " + problem->why);
    } else {
      Complain("--low " + Quote(text.low) + " --span " + Quote(text.span) + ": " + problem->why);
    }
    // p.low and p.span are already overwritten here, so a caller must drop the point on false, as
    // ParseSettings does by returning nothing.
    return false;
  }
  return true;
}

}  // namespace

// Fills the point in dependency order: the type, then its code from the catalogue, then the format
// checked against both, then the range, which needs the format. The first fault complains and ends
// the parse, so a run reports one bad option at a time.
std::optional<Settings> ParseSettings(const ConversionText& text) {
  Settings s;
  PointConfig& p = s.point;
  const auto type = ResolveType(text.type);
  if (!type.value) {
    Complain("conditioning type " + Quote(text.type) + " " + type.error);
    return std::nullopt;
  }
  p.type = *type.value;
  const auto row = Display(p.type);
  if (!row) {
    Complain("the library has no row " + std::to_string(p.type) + " in its catalogue");
    return std::nullopt;
  }
  p.code = row->code;
  s.description = row->description;

  // The two flags are independent bits; with neither given the format is 0.
  p.format = (text.isSigned ? RAW_SIGNED : 0u) | (text.is32Bit ? RAW_32BIT : 0u);
  if (const std::string why = RawFormatProblem(p.type, p.code, p.format); !why.empty()) {
    Complain(std::string(text.isSigned ? "--signed" : "--32bit") + ": " + why);
    return std::nullopt;
  }
  if (!ParseRange(text, p)) return std::nullopt;
  // Without --signal the optional stays empty, and the functions below test that to know whether
  // values are in signal units.
  if (!text.signal.empty()) {
    const auto signal = ParseRangeText(text.signal);
    if (!signal.value) {
      Complain("--signal " + Quote(text.signal) + " " + signal.error);
      return std::nullopt;
    }
    // Equal ends leave no width to map onto the point's range. Only equality is refused here; a
    // falling pair such as 20:4 passes this check.
    if (signal.value->low == signal.value->high) {
      Complain("--signal " + Quote(text.signal) + " has equal ends: a signal range needs two different ends");
      return std::nullopt;
    }
    s.signal = *signal.value;
  }
  const auto quality = ParseQuality(text.quality);
  if (!quality.value) {
    Complain("--quality " + Quote(text.quality) + " " + quality.error);
    return std::nullopt;
  }
  s.quality = *quality.value;
  s.signExtend = !text.noSignExtend;
  s.bits = text.bits;
  s.csv = text.csv;
  s.json = text.json;
  return s;
}

// Dereferences s.signal unchecked, so the caller must know that --signal was given. The
// SignalRange argument selects the overload that does the arithmetic.
float EngineeringOfSignal(const Settings& s, float signal) {
  return EngineeringOfSignal(*s.signal, s.point.low, s.point.span, signal);
}

float SignalOfEngineering(const Settings& s, float eng) {
  return SignalOfEngineering(*s.signal, s.point.low, s.point.span, eng);
}

// Sets only call.raw or call.eng, by direction, and leaves the rest of the call as CallOf made it.
// On false the call and `signal` are untouched and `error` is set; on true `error` is untouched.
bool ParseValue(const Settings& s, Direction direction, std::string_view text, Call& call, std::string* error,
                float* signal, Quoting quoting) {
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(text);
    if (!raw.value) {
      *error = "raw value " + QuoteAs(quoting, text) + " " + raw.error;
      return false;
    }
    // The word is passed on, not the number as typed: -1 is 0xFFFFFFFF and 65535 is 0x0000FFFF.
    // RawWordOfRegister then applies the register rule by type and format; --no-sign-extend
    // bypasses it.
    call.raw = s.signExtend ? RawWordOfRegister(s.point.type, s.point.format, raw.value->word)
                            : raw.value->word;
  } else {
    const auto eng = ParseEngineering(text);
    if (!eng.value) {
      *error = (s.signal ? "signal value " : "engineering value ") + QuoteAs(quoting, text) + " " + eng.error;
      return false;
    }
    call.eng = s.signal ? EngineeringOfSignal(s, *eng.value) : *eng.value;
    // The typed value is kept before any conversion, so the record can show it unrounded by a trip
    // through engineering units. Without --signal it is simply the engineering value, which
    // RecordOf then ignores.
    if (signal) *signal = *eng.value;
  }
  return true;
}

// The overload taking the point builds the record; this one only adds the signal column, and only
// with --signal.
ConversionRecord RecordOf(const Settings& s, const Call& call, const Result& result, uint64_t line,
                          std::optional<float> signal) {
  ConversionRecord r = RecordOf(s.point, call, result, line);
  if (s.signal) {
    if (call.direction == Direction::kOut) {
      if (signal) r.signal = *signal;
    } else if (result.written) {
      // The result's bits are the float32 pattern of the engineering value, reinterpreted and not
      // converted. When nothing was written there is no value to map, and the record's signal is
      // left alone.
      r.signal = SignalOfEngineering(s, std::bit_cast<float>(result.bits));
    }
  }
  return r;
}

OutputForm FormOf(const Settings& s) {
  // JSON wins when both flags are set; plain text is the fallback.
  return s.json ? OutputForm::kJson : s.csv ? OutputForm::kCsv : OutputForm::kText;
}

PrintOptions PrintOptionsOf(const Settings& s, Direction direction) {
  PrintOptions o;
  o.direction = direction;
  o.bits = s.bits;
  o.signal = s.signal.has_value();
  o.rawSigned = ShowsRawSigned(s.point, direction);
  return o;
}

}  // namespace kvrsig_tool
