// roundtrip.cpp - one value written and read back, as a host that writes a
// set point and then reads the register would see it, with the warnings a
// commissioning engineer needs: a count that wrapped, a word that left the
// scale unlimited, a read-back the input refuses.
#include <CLI/CLI.hpp>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host/ua_status.h"
#include "json.h"
#include "kvrsig.h"
#include "output.h"
#include "point_config.h"
#include "printers.h"
#include "raw_scale.h"
#include "settings.h"
#include "type_facts.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// The raw count the output would write if words had no width: the scaled
// value before its truncation, for telling a wrap from an honest result.
double UnboundedCount(const PointConfig& p, float eng) {
  const TypeFacts* f = Facts(p.type);
  // The share of the span the value stands at, 0 at low and 1 at low plus span. It is not limited,
  // so values outside the range give shares below 0 or above 1, and a zero span gives an infinite
  // or NaN share that Warnings reports first.
  const double t = (static_cast<double>(eng) - p.low) / static_cast<double>(p.span);
  switch (f->family) {
    case TypeFamily::kNone:
      return eng;
    case TypeFamily::kLinear: {
      const bool is32 = (p.format & RAW_32BIT) != 0;
      const double count = t * (is32 ? 4294967296.0 : 65535.0);
      // A signed word starts at its lowest count: in 16 bits a share of 0 gives -32768 and a share
      // of 1 gives 65535 - 32768 = 32767.
      if (!(p.format & RAW_SIGNED)) return count;
      return count - (is32 ? 2147483648.0 : 32768.0);
    }
    case TypeFamily::kLiveZero:
      return t * f->fullScale * kLiveZeroShare + f->liveZero;
    case TypeFamily::kSquareRoot: {
      // Undoes the square root of the input direction by squaring, with half a count added before
      // the square. With a full scale of 4095 and a share of 0.5, a is 2048 / 4095 and the count
      // about 1024.25.
      const double a = (t * f->fullScale + 0.5) / f->fullScale;
      return a * a * f->fullScale;
    }
    default:
      return t * f->fullScale;
  }
}

// The word a "Lin" point writes, by its format, and the counts it holds.
std::string LinearWordText(uint32_t format) {
  switch (format & (RAW_SIGNED | RAW_32BIT)) {
    case RAW_SIGNED: return "signed 16-bit word (-32768 to 32767)";
    case RAW_32BIT: return "unsigned 32-bit word (0 to 4294967295)";
    case RAW_SIGNED | RAW_32BIT: return "signed 32-bit word (-2147483648 to 2147483647)";
    default: return "unsigned 16-bit word (0 to 65535)";
  }
}

// Compares the masked quality bits alone, so a good quality with other bits set still passes.
bool IsGood(uint16_t quality) { return (quality & KVRSIG_QUALITY_MASK) == KVRSIG_QUALITY_GOOD; }

std::vector<std::string> Warnings(const PointConfig& s, float eng, const Result& written, const Result& read,
                                  std::optional<double> count, double difference) {
  // The first chain adds at most one warning about the word written, its tests running from the
  // most general cause to the most particular. The read-back check after it is separate, so a
  // refused word can be reported beside the reason it went wrong.
  std::vector<std::string> warnings;
  const double unbounded = UnboundedCount(s, eng);
  // The same 32 bits read differently by format: 0xFFFFFFFF is 4294967295 for an unsigned 32-bit
  // point and -1 for the others. The comparisons below need the reading that matches the scale.
  const int64_t word = WritesUnsigned32(s.type, s.format) ? static_cast<int64_t>(written.bits)
                                  : static_cast<int64_t>(static_cast<int32_t>(written.bits));
  const std::string wordText = std::to_string(word) + " (" + Hex(written.bits, 8) + ")";
  const bool limits = Facts(s.type)->family == TypeFamily::kBcd;
  if (!std::isfinite(unbounded)) {
    // Tested first because comparisons with NaN are false, so such a count would slip past the
    // range checks below.
    warnings.push_back("the value gives no finite count (NaN or infinite): the word written is " + wordText);
  } else if (!limits && (unbounded <= -2147483649.0 || unbounded >= 4294967296.0)) {
    // The bounds span signed and unsigned 32-bit words together, from -2147483648 to 4294967295,
    // and leave room for a fraction that truncation drops. BCD is left out, as it limits its word
    // and has its own test further down.
    warnings.push_back("the count " + Shortest(unbounded) + " does not fit 32 bits: the word written, " + wordText +
                       ", is what is left of it");
  } else if (Facts(s.type)->family == TypeFamily::kLinear && std::fabs(static_cast<double>(word) - unbounded) > 1.0) {
    // An honest count is within a rounding of the scaled value; one that
    // left the register's word came back from its other end.
    warnings.push_back("the count " + Shortest(unbounded) + " wraps in the " + LinearWordText(s.format) +
                       ": the word written is " + wordText);
  } else if (const auto scale = ScaleOf(s); scale && (word < scale->first || word > scale->last)) {
    warnings.push_back("the word written, " + wordText + ", is outside the raw scale " + std::to_string(scale->first) +
                       " to " + std::to_string(scale->last) + ": " + s.code + " does not limit its output");
  } else if (limits && (unbounded < -0.5 || unbounded >= Facts(s.type)->fullScale + 0.5)) {
    // BCD counts are compared in decimal, with half a count of room for rounding: at a full scale
    // of 9999, a count of 9999.4 passes and 9999.5 warns.
    warnings.push_back("the value is outside the range eguLow to eguLow + eguSpan: the word written is limited to " +
                       Hex(written.bits, 0));
  }
  if (!read.written || !IsGood(read.quality)) {
    warnings.push_back("reading the word back gives quality " + DescribeQualityAndStatus(read.quality) +
                       (read.written ? "" : ", and no value"));
  } else if (warnings.empty() && count && std::isfinite(difference) && std::fabs(difference) > *count * (1.0 + 1e-9)) {
    // Reached only when nothing above has warned, since a wrapped or limited word already explains
    // a difference. A type without a count worth has no measure to compare with and skips this.
    warnings.push_back("the value read back differs from the value written by more than one count");
  }
  return warnings;
}

}  // namespace

// Input that does not parse ends with the usage exit code before any conversion runs. Warnings are
// part of the output only: they do not change the exit code, so a script has to look at the list
// itself.
int RunRoundTrip(const ConversionText& options, const std::string& valueText) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  const Settings& s = *settings;
  const PointConfig& p = s.point;
  Call write = CallOf(s, Direction::kOut);
  float signal = 0.0f;
  std::string error;
  if (!ParseValue(s, Direction::kOut, valueText, write, &error, &signal)) {
    Complain(error);
    return kExitUsage;
  }
  const Result written = Library(write);
  Call read = CallOf(s, Direction::kIn);
  // The word goes back in bit for bit, so the read sees a wrapped or limited word just as it was
  // written.
  read.raw = written.bits;
  const Result back = Library(read);
  const float readback = std::bit_cast<float>(back.bits);
  // Taken against the engineering value even when the user gave a signal value. NAN stands for "no
  // value came back" and is not printed: both forms test back.written first.
  const double difference = back.written ? static_cast<double>(readback) - static_cast<double>(write.eng) : NAN;
  // Asked for at the word written, because on a square-root scale the worth of a count changes
  // along the range.
  const auto count = CountWorth(p, written.bits);
  const auto warnings = Warnings(p, write.eng, written, back, count, difference);

  std::string out;
  if (s.json) {
    JsonObject o(out);
    o.String(field::kType, p.code).Uint(field::kIndex, p.type);
    o.Float(field::kLow, p.low).Float(field::kSpan, p.span).Uint(field::kFormat, p.format);
    o.Float(field::kValue, write.eng);
    if (s.signal) o.Float(field::kSignal, signal);
    o.Uint(field::kRaw, written.bits);
    // The same bits as raw, which is given unsigned: 0xFFFFFFFF is 4294967295 there and -1 here.
    if (ShowsRawSigned(p, Direction::kOut)) o.Int(field::kRawSigned, static_cast<int32_t>(written.bits));
    if (back.written) {
      o.Float("readback", readback);
      if (s.signal) o.Float("readback_signal", SignalOfEngineering(s, readback));
      o.Double("difference", difference);
    } else {
      // The keys stay with null values, so a reader finds the same set whether or not a value came
      // back.
      o.Null("readback");
      if (s.signal) o.Null("readback_signal");
      o.Null("difference");
    }
    // Tells whether the read back gave a value, not whether the write did; the quality below is
    // the read's as well.
    o.Bool(field::kWritten, back.written);
    if (count) {
      o.Double("count", *count);
    } else {
      o.Null("count");
    }
    o.Uint(field::kQuality, back.quality).String(field::kQualityText, QualityText(back.quality));
    const uint32_t status = kvrsig::UaStatusOfQuality(back.quality);
    o.Uint(field::kUaStatus, status).String(field::kUaStatusName, kvrsig::UaStatusName(status));
    std::string list = "[";
    for (const auto& w : warnings) {
      // The list starts as the opening bracket alone, so a size above 1 means an element is
      // already there and needs a comma.
      if (list.size() > 1) list += ',';
      AppendJsonString(list, w);
    }
    list += ']';
    o.Json("warnings", list);
    o.End();
    Write(out);
    return FinishOutput(kExitOk);
  }

  const auto line = [&](const std::string& label, const std::string& text) {
    out += label;
    // Texts start at column 12: "read back" gets three spaces, and a label of 12 or more would
    // still get one.
    out.append(label.size() < 12 ? 12 - label.size() : 1, ' ');
    out += text;
    out += '\n';
  };
  line("type", std::to_string(p.type) + "  " + p.code + "  eguLow " + Shortest(p.low) + ", eguSpan " +
                   Shortest(p.span));
  line("write", (s.signal ? "signal " + Shortest(signal) + " = " : std::string()) + Shortest(write.eng) + " -> " +
                    DescribeResult(p.type, p.format, Direction::kOut, written));
  line("read back", DescribeResult(p.type, p.format, Direction::kOut, written) + " -> " + DescribeResult(p.type, p.format, Direction::kIn, back) +
                        (s.signal && back.written ? " = signal " + Shortest(SignalOfEngineering(s, readback)) : "") +
                        ", quality " + DescribeQualityAndStatus(back.quality));
  if (back.written) line("difference", Shortest(difference) + " (read back minus written)");
  if (count) line("one count", Shortest(*count) + " in engineering units");
  for (const auto& w : warnings) line("warning", w);
  Write(out);
  return FinishOutput(kExitOk);
}

void AddRoundTripCommand(CLI::App& app, Commands& commands) {
  struct RoundTrip {
    ConversionText text;
    std::string value;
  };
  // Shared because the options bind to its fields by reference and the parse and the run come
  // after this function returns; the copy captured by the callback keeps it alive.
  const auto r = std::make_shared<RoundTrip>();
  auto* roundtrip = app.add_subcommand("roundtrip", "write an engineering value, read the raw word back, and compare");
  roundtrip->add_option("type", r->text.type, "code or index")->required();
  roundtrip->add_option("value", r->value, "the engineering value written (a signal value with --signal)")->required();
  AddConversionOptions(roundtrip, r->text, false, false);
  roundtrip->footer("Example: kvrsig roundtrip 15AL 33.3");
  commands.push_back({roundtrip, [r] { return RunRoundTrip(r->text, r->value); }, true});
}

}  // namespace kvrsig_tool
