// catalogue_commands.cpp - list and show: the catalogue and one type's
// datasheet, with examples converted through the library.
#include <CLI/CLI.hpp>

#include <bit>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "json.h"
#include "kvrsig.h"
#include "output.h"
#include "printers.h"
#include "raw_scale.h"
#include "settings.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// Implements the list and show commands. List prints what Enumerate returns as a table, CSV or
// JSON. Show parses the type, lets the builder for its family fill a Sheet with prose and example
// inputs, fixes the point at eguLow 0 and eguSpan 100, and passes both to ShowText or ShowJson.
// The prose is written here, with numbers taken from TypeFacts, but the examples are converted by
// the library, so a change in behaviour shows in the examples while the prose has to be edited by
// hand.
void Line(const std::string& label, const std::string& text) {
  std::string out = label;
  // An empty label becomes twelve spaces, which lines a continuation up under the text above it. A
  // label of twelve characters or more would run straight into its text.
  if (out.size() < 12) out.append(12 - out.size(), ' ');
  out += text;
  out += '\n';
  Write(out);
}

std::string Count(double value) { return Shortest(value); }

// What a family's builder hands to the printers: facts in print order and the inputs to convert.
struct Sheet {
  // Label and text. An empty label continues the fact above, so the order matters and the first
  // entry needs a label.
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<uint32_t> rawExamples;
  std::vector<float> engExamples;
  // RunShow copies this into the point before CountLine and the examples use it. ShowText
  // describes the value 0 as unsigned 16-bit for SIGCOND_LIN.
  uint32_t exampleFormat = 0;
};

// For example, 2.5 + 0.5 gives 3, -1.5 + 0.5 gives -1, and -0.7 + 0.5 is -0.2, which truncates to
// 0.
const char* kRounding = "+ 0.5, truncated toward zero (halves round up; below -0.5 toward zero, so -1.5 gives -1)";

// Covers the types whose raw 0 is eguLow. The input check picks the input and quality wording, and
// the type index picks the output wording and the note on shared outputs.
Sheet BinarySheet(uint32_t type, const TypeFacts& f) {
  Sheet s;
  const std::string n = Count(f.fullScale);
  const auto top = static_cast<uint32_t>(f.fullScale);
  s.lines.push_back({"full scale", n + " counts: raw 0 is eguLow, raw " + n + " is eguLow + eguSpan"});
  switch (f.check) {
    case InputCheck::kMask:
      s.lines.push_back({"input", "raw AND " + Hex(f.mask, 0) + ": any word is a count from 0 to " + n +
                                      ", the bits above are dropped; no quality update"});
      break;
    case InputCheck::kAlarm: {
      // The lowest set bit of the mask starts the printed range, so a mask of 0xFFFFF000 gives
      // "bits 12-31". The wording holds only for a mask that runs unbroken up to bit 31.
      const unsigned firstBit = static_cast<unsigned>(std::countr_zero(f.mask));
      s.lines.push_back({"input", std::string("the whole word read as ") + (f.readsSigned ? "signed" : "unsigned") +
                                      " 32-bit, unmasked; any of bits " + std::to_string(firstBit) +
                                      "-31 set (raw AND " + Hex(f.mask, 8) + " not zero" +
                                      (f.readsSigned ? ", every negative word too" : "") + ")"});
      s.lines.push_back({"", "sets 0x56 uncertain, engineering units exceeded, high limited; the value is still scaled and written"});
      break;
    }
    case InputCheck::kBit15:
      s.lines.push_back({"input", "bit 15 set: 0x0C bad, device failure, and the result is not written;"});
      s.lines.push_back({"", "otherwise the whole word read as unsigned 32-bit, bits 16-31 included"});
      break;
    case InputCheck::kClamp:
      s.lines.push_back({"input", "read as signed 32-bit and clamped to 0.." + n + " silently (no quality update)"});
      break;
    case InputCheck::kNone:
      s.lines.push_back({"input", "the whole word read as unsigned 32-bit, unmasked and unchecked"});
      break;
  }
  s.lines.push_back({"", "count to float32 (exact up to 2^24), / " + n + " * eguSpan + eguLow in double, rounded once to float32"});
  // Type 4 rounds twice, so it has its own text. For t = -2.0, t + 0.5 is -1.5 and truncates to r
  // = -1; that is above trunc(t) = -2, so it is rounded again, -1 + 0.5 = -0.5, and ends at 0. A
  // positive 1.5 gives r = 2, and the second rounding leaves it at 2.
  if (type == 4) {
    s.lines.push_back({"output", "(engValue - eguLow) / eguSpan * " + n + ", rounded to float32 t, then t + 0.5 truncated to r;"});
    s.lines.push_back({"", "r is rounded once more when r - trunc(t) is above 0: below -1.5 some results rise by one"});
    s.lines.push_back({"", "(-2.0 gives 0, -3.0 gives -1); not limited; the low 32 bits are written"});
  } else {
    s.lines.push_back({"output", "(engValue - eguLow) / eguSpan * " + n + " " + kRounding});
    s.lines.push_back({"", "not limited, not checked; the low 32 bits of the count are written"});
  }
  std::string quality = "in: good (0xC0 ORed in)";
  if (f.check == InputCheck::kAlarm) quality += ", or 0x56 when flagged";
  if (f.check == InputCheck::kBit15) quality += ", or 0x0C device failure";
  s.lines.push_back({"quality", quality + "; out: good"});
  s.lines.push_back({"zero span", "in: every count gives eguLow; out: 0"});
  // Stays null for a type outside the groups below, and the sheet then has no "shared" line.
  const char* shares = nullptr;
  switch (type) {
    case 1: case 2: case 20: shares = "one output computation for 12BN, 12AL and 12CL"; break;
    case 3: case 19: shares = "15RN's output is 15BN's"; break;
    case 8: case 9: shares = "13BN and 13AL share their output"; break;
    case 10: case 11: shares = "8BN and 8AL share their output"; break;
    default: break;
  }
  if (shares) s.lines.push_back({"shared", shares});
  // Both ends, the middle, the first word past full scale, and all bits set. A full scale of 4095
  // gives 0, 2048, 4095 and 4096 before the last one.
  s.rawExamples = {0, (top + 1) / 2, top, top + 1, 0xFFFFFFFFu};
  // 0x8000 trips the bit 15 check, while 0x10000 has bit 15 clear and passes with bit 16 counted
  // in the value.
  if (f.check == InputCheck::kBit15) s.rawExamples = {0, 0x4000, top, 0x8000, 0x10000};
  // With eguLow 0 and eguSpan 100, -1 and 150 lie outside the range and show that the output is
  // not limited.
  s.engExamples = {0.0f, 50.0f, 100.0f, -1.0f, 150.0f};
  return s;
}

// Covers the types whose range starts at a live zero instead of raw 0. The accepted raw words run
// from the live zero to full scale, both included.
Sheet LiveZeroSheet(const TypeFacts& f) {
  Sheet s;
  const std::string F = Count(f.fullScale), Z = Count(f.liveZero);
  const auto top = static_cast<uint32_t>(f.fullScale), zero = static_cast<uint32_t>(f.liveZero);
  s.lines.push_back({"full scale", F + " counts, live zero " + Z + " (a fifth of full scale, rounded down): raw " + Z +
                                       " is eguLow, raw " + F + " is eguLow + eguSpan"});
  s.lines.push_back({"input", "read as signed 32-bit; below " + Z + " or above " + F +
                                  ": 0x0C bad, device failure, and the result is not written"});
  s.lines.push_back({"", "s = (raw - " + Z + ") / 0.8 rounded to float32; s / " + F + " * eguSpan + eguLow, rounded to float32"});
  // With full scale 32767 the live zero is 6553, and (32767 - 6553) / 0.8 = 32767.5 overshoots
  // full scale. One count lower, 26213 / 0.8 = 32766.25 still fits, so 32766 is the last word
  // delivered.
  if (top == 32767) {
    s.lines.push_back({"", "raw 32767 scales to s = 32767.5, above full scale: 0x56 uncertain, engineering units"});
    s.lines.push_back({"", "exceeded, high limited, and the result is not written (32766 is the top value delivered)"});
  }
  // The rounding half is folded into the printed live zero, so 819 appears as 819.5. With full
  // scale 4095, half the span gives c = 2048, then 2048 * 0.8 + 819.5 = 2457.9, written as 2457.
  s.lines.push_back({"output", "c = (engValue - eguLow) / eguSpan * " + F + " + 0.5 truncated; raw = c * 0.8 + " +
                                   Count(f.liveZero + 0.5) + " truncated"});
  s.lines.push_back({"", "not limited: below the range gives less than " + Z + ", above it more than " + F});
  s.lines.push_back({"quality", "in: good, 0x0C device failure" + std::string(top == 32767 ? " or 0x56" : "") + "; out: good"});
  s.lines.push_back({"zero span", "in: every accepted raw value gives eguLow; out: " + Z});
  // The first and last words sit one count outside the accepted range, so both device failure
  // edges appear.
  s.rawExamples = {zero - 1, zero, (zero + top) / 2, top, top + 1};
  // -25 is a quarter span below the range, which takes the output close to raw 0: for full scale
  // 4095 the live zero of 819 is a quarter of the 3276 counts above it.
  s.engExamples = {0.0f, 50.0f, 100.0f, -25.0f, 150.0f};
  return s;
}

// Covers the types that take a square root on the way in and square on the way out, so a quarter
// of full scale reads as half the range.
Sheet SquareRootSheet(const TypeFacts& f) {
  Sheet s;
  const std::string F = Count(f.fullScale);
  const auto top = static_cast<uint32_t>(f.fullScale);
  s.lines.push_back({"full scale", F + " counts: raw 0 is eguLow, " + F + " is eguLow + eguSpan, a quarter of " + F +
                                       " the middle of the range"});
  s.lines.push_back({"input", "read as signed 32-bit, not masked, not checked; sqrt(raw / " + F + ") * " + F + " / " + F +
                                  " * eguSpan rounded to float32,"});
  s.lines.push_back({"", "+ eguLow rounded to float32 again; a negative raw value gives NaN with good quality"});
  s.lines.push_back({"output", "a = (engValue - eguLow) / eguSpan * " + F + " + 0.5 (not truncated); raw = (a / " + F +
                                   ")^2 * " + F + " truncated"});
  // At the top, (F + 0.5)^2 / F = F + 1 + 0.25 / F, which truncates to F + 1. One span below
  // eguLow, (-F + 0.5)^2 / F truncates to F - 1, because squaring drops the sign.
  s.lines.push_back({"", "so the full range writes " + std::to_string(top + 1) + " (the 0.5 is squared too), one span below it " +
                             std::to_string(top - 1) + "; not limited"});
  s.lines.push_back({"quality", "good in both directions"});
  s.lines.push_back({"zero span", "in: eguLow (NaN for a negative raw value); out: 0"});
  // Four times full scale has a root of 2 and reads as twice the span. The last word is -1 when
  // read as signed, which shows the NaN case.
  s.rawExamples = {0, 1, top / 4, top, top * 4, 0xFFFFFFFFu};
  s.engExamples = {0.0f, 25.0f, 50.0f, 100.0f, -100.0f};
  return s;
}

// Covers four digits, or three for any other digit count; the nines, bit ranges and examples all
// follow from that one test.
Sheet BcdSheet(const TypeFacts& f) {
  Sheet s;
  const bool four = f.digits == 4;
  const std::string F = Count(f.fullScale);
  const std::string nines = four ? "0x9999" : "0x999";
  s.lines.push_back({"full scale", std::to_string(f.digits) + " BCD digits, 0x0 to " + nines + " (decimal 0 to " + F +
                                       "): 0 is eguLow, " + F + " is eguLow + eguSpan"});
  s.lines.push_back({"input", std::string("digits in bits 0-") + (four ? "15" : "11") +
                                  ", least significant lowest; a digit above 9: 0x10 bad, sensor failure"});
  s.lines.push_back({"", std::string("(limit bits kept), and the result is not written; bits ") + (four ? "16" : "12") +
                             "-31 are ignored; decimal / " + F + " * eguSpan + eguLow"});
  // The limit is worded as full scale plus one because the half is added before truncation: with
  // four digits, a count of 9999.5 becomes 10000 and is brought back to 9999.
  s.lines.push_back({"output", "(engValue - eguLow) / eguSpan * " + F + " + 0.5 truncated; " + Count(f.fullScale + 1) +
                                   " or more limited to " + F + ";"});
  s.lines.push_back({"", "below 0, NaN and both infinities give 0; packed as BCD, nothing above the digits"});
  s.lines.push_back({"quality", "in: good, or 0x10 sensor failure; out: good"});
  s.lines.push_back({"zero span", std::string("in: every valid word gives eguLow; out: ") + (four ? "0x0000" : "0x000")});
  // The last word of each set ends in the digit A, which is above 9 and shows the sensor failure.
  s.rawExamples = four ? std::vector<uint32_t>{0x0000, 0x1234, 0x5000, 0x9999, 0x999A}
                       : std::vector<uint32_t>{0x000, 0x123, 0x500, 0x999, 0x99A};
  // 12.34 writes back the second raw example: 0.1234 * 9999 + 0.5 = 1234.4 gives 0x1234, and with
  // three digits 0.1234 * 999 + 0.5 = 123.8 gives 0x123. 200 and -1 show the limits at both ends.
  s.engExamples = {0.0f, 12.34f, 50.0f, 100.0f, 200.0f, -1.0f};
  return s;
}

// Takes no TypeFacts because full scale here depends on the raw format, not on the type. ShowJson
// writes a null full_scale for the same reason.
Sheet LinearSheet() {
  Sheet s;
  s.lines.push_back({"full scale", "by format (--signed sets RAW_SIGNED, --32bit RAW_32BIT):"});
  s.lines.push_back({"", "unsigned 16-bit 0 to 65535, full scale 65535;"});
  s.lines.push_back({"", "signed 16-bit -32768 to 32767, passed sign-extended, offset 0x8000, full scale 65535;"});
  s.lines.push_back({"", "unsigned 32-bit, full scale 4294967296; signed 32-bit, offset 0x80000000, full scale 4294967296"});
  s.lines.push_back({"input", "the whole word, not masked; signed formats add the offset modulo 2^32; to float32"});
  s.lines.push_back({"", "(words above 2^24 lose low bits); / full scale * eguSpan + eguLow, rounded to float32"});
  s.lines.push_back({"output", std::string("(engValue - eguLow) / eguSpan * full scale ") + kRounding + ";"});
  s.lines.push_back({"", "unsigned formats write the count (16-bit not reduced to 16 bits); signed 32-bit inverts bit 31;"});
  s.lines.push_back({"", "signed 16-bit inverts bit 15 of the low 16 bits and sign-extends; in the 32-bit formats"});
  s.lines.push_back({"", "the top of the range (count 4294967296) is kept at the largest word"});
  s.lines.push_back({"quality", "good in both directions"});
  s.lines.push_back({"zero span", "in: eguLow; out: 0 unsigned, -32768 signed 16-bit, 0x80000000 signed 32-bit"});
  // In the unsigned 16-bit format 0x10000 is not masked, so it reads slightly above the span:
  // 65536 / 65535 * 100 is about 100.0015.
  s.rawExamples = {0, 0x7FFF, 0x8000, 0xFFFF, 0x10000};
  s.engExamples = {0.0f, 50.0f, 100.0f, 200.0f};
  return s;
}

Sheet NoneSheet() {
  Sheet s;
  s.lines.push_back({"full scale", "none: eguLow and eguSpan are not used"});
  s.lines.push_back({"input", "the whole word read as unsigned 32-bit, or signed with --signed (RAW_SIGNED),"});
  s.lines.push_back({"", "to the nearest float32 (exact up to 2^24)"});
  s.lines.push_back({"output", "engValue truncated toward zero (no scaling, no 0.5, no limit); the low 32 bits are"});
  s.lines.push_back({"", "written, so 3e9 gives 0xB2D05E00; NaN, infinities and values beyond 64 bits give 0"});
  s.lines.push_back({"quality", "good in both directions"});
  s.lines.push_back({"zero span", "no effect"});
  // 16777217 is 2^24 + 1, the first whole number float32 cannot hold, so it reads as 16777216.
  s.rawExamples = {0, 16777217, 0x80000000u, 0xFFFFFFFFu};
  // 3e9 still fits in 32 bits, but 5e9 does not: its low 32 bits are 5000000000 - 4294967296 =
  // 705032704.
  s.engExamples = {2.5f, -1.7f, 3e9f, 5e9f};
  return s;
}

// These words are values of the JSON field input_check, so changing one changes the output format.
// The return after the switch serves a value that matches no case.
const char* CheckName(InputCheck check) {
  switch (check) {
    case InputCheck::kNone: return "none";
    case InputCheck::kMask: return "mask";
    case InputCheck::kAlarm: return "alarm";
    case InputCheck::kBit15: return "bit15";
    case InputCheck::kClamp: return "clamp";
  }
  return "none";
}

// ShowJson writes this fixed key beside the free text of familyName, so a script can match on the
// key while the wording stays free to change.
const char* FamilyKey(TypeFamily family) {
  switch (family) {
    case TypeFamily::kNone: return "none";
    case TypeFamily::kBinary: return "binary";
    case TypeFamily::kLinear: return "linear";
    case TypeFamily::kBcd: return "bcd";
    case TypeFamily::kLiveZero: return "live_zero";
    case TypeFamily::kSquareRoot: return "square_root";
  }
  return "none";
}

// What one raw count is worth, in words, at eguSpan 100.
std::string CountLine(const Settings& settings, const TypeFacts& f) {
  // CountWorth's result is dereferenced without a test, so worth may be called only for families
  // that scale; the kNone case returns before using it.
  const auto worth = [&](uint32_t raw) { return Shortest(*CountWorth(settings.point, raw)); };
  const std::string F = Count(f.fullScale);
  switch (f.family) {
    case TypeFamily::kNone:
      return "no scaling: one count is one engineering unit";
    case TypeFamily::kLinear: {
      // A copy switched to the 32-bit format gives the second figure without disturbing the
      // caller's settings: 100 / 65535 is about 0.0015, and 100 / 4294967296 about 2.3e-8.
      Settings wide = settings;
      wide.point.format = RAW_32BIT;
      return "eguSpan / 65535 in the 16-bit formats, / 4294967296 in the 32-bit ones: " + worth(0) + " or " +
             Shortest(*CountWorth(wide.point, 0)) + " at eguSpan 100";
    }
    case TypeFamily::kLiveZero:
      // Both figures are printed because they can differ: for full scale 32767, 0.8 of it is
      // 26213.6, while 32767 - 6553 leaves 26214 counts.
      return "eguSpan / " + Count(kLiveZeroShare * f.fullScale) + " (the " + Count(f.fullScale - f.liveZero) +
             " counts above the live zero carry 0.8 of " + F + "): " + worth(0) + " at eguSpan 100";
    case TypeFamily::kSquareRoot:
      // A step runs from r to r + 1, so the last sample is taken one count below full scale. With
      // F = 4095 the first step is worth about 1.56 and the last about 0.012.
      return "varies along the root: eguSpan * (sqrt((r + 1) / " + F + ") - sqrt(r / " + F +
             ")) from raw r to r + 1; at eguSpan 100 " + worth(0) + " at raw 0, " +
             worth(static_cast<uint32_t>(f.fullScale / 4)) + " at raw " + Count(f.fullScale / 4) + ", " +
             worth(static_cast<uint32_t>(f.fullScale) - 1) + " at raw " + Count(f.fullScale - 1);
    case TypeFamily::kBcd:
      return "eguSpan / " + F + " per decimal step: " + worth(0) + " at eguSpan 100";
    case TypeFamily::kBinary:
      break;
  }
  return "eguSpan / " + F + ": " + worth(0) + " at eguSpan 100";
}

}  // namespace

int RunList(bool csv, bool json) {
  std::string error;
  const auto rows = Enumerate(&error);
  // A catalogue that does not match is not printed even in part; the reason goes to Complain and
  // the command ends with kExitSystem.
  if (!error.empty()) {
    Complain(error);
    return kExitSystem;
  }
  // JSON has no header, since each row is an object of its own. If both flags were set, JSON would
  // win here and in the loop.
  std::string out = json ? "" : csv ? "index,code,description\n" : "index  code  description\n";
  for (const auto& row : rows) {
    // Quoted, so that the trailing space of "Square Root " shows.
    if (json) {
      JsonObject object(out);
      object.Uint("index", row.index).String("code", row.code).String("description", row.description);
      object.End();
    } else if (csv) {
      out += std::to_string(row.index) + ',' + row.code + ",\"" + row.description + "\"\n";
    } else {
      // snprintf stops at the size of line, and a longer row would lose its end, newline included.
      // Widen the buffer together with the columns.
      char line[96];
      std::snprintf(line, sizeof line, "%5u  %-4s  \"%s\"\n", row.index, row.code.c_str(), row.description.c_str());
      out += line;
    }
  }
  Write(out);
  return FinishOutput(kExitOk);
}

namespace {

// The sheet's examples, converted through the library with eguLow 0 and
// eguSpan 100: the raw words read, then the values written.
std::vector<ConversionRecord> Examples(const Settings& settings, const Sheet& sheet) {
  std::vector<ConversionRecord> records;
  for (const uint32_t raw : sheet.rawExamples) {
    // Each example gets a new Call, so nothing a conversion leaves in one carries over to the
    // next.
    Call call = CallOf(settings, Direction::kIn);
    call.raw = raw;
    // The size is read before the new record is added, so numbering starts at 1 and runs on
    // through the engineering examples below.
    records.push_back(RecordOf(settings, call, Library(call), records.size() + 1));
  }
  for (const float eng : sheet.engExamples) {
    Call call = CallOf(settings, Direction::kOut);
    call.eng = eng;
    records.push_back(RecordOf(settings, call, Library(call), records.size() + 1));
  }
  return records;
}

// Keeps the key in the object even when the family has no such value; the value passed is then
// ignored and null is written.
void AddOrNull(JsonObject& object, const char* key, bool present, double value) {
  if (present) {
    object.Double(key, value);
  } else {
    object.Null(key);
  }
}

int ShowJson(const Settings& settings, const TypeFacts& facts, const Sheet& sheet, const std::string& count) {
  const PointConfig& p = settings.point;
  std::string out;
  JsonObject object(out);
  object.Uint("index", p.type).String("code", p.code).String("description", settings.description);
  object.String("family", FamilyKey(facts.family)).String("family_text", facts.familyName);
  // None does not scale and Linear has a full scale for each format, so neither has a single
  // number to report.
  AddOrNull(object, "full_scale", facts.family != TypeFamily::kNone && facts.family != TypeFamily::kLinear,
            facts.fullScale);
  AddOrNull(object, "live_zero", facts.family == TypeFamily::kLiveZero, facts.liveZero);
  if (facts.family == TypeFamily::kBcd) {
    object.Uint("digits", facts.digits);
  } else {
    object.Null("digits");
  }
  const auto scale = ScaleOf(p);
  if (scale) {
    object.Int("raw_first", scale->first).Int("raw_last", scale->last);
  } else {
    object.Null("raw_first").Null("raw_last");
  }
  object.String("input_check", CheckName(facts.check));
  object.Uint("check_mask", facts.mask);
  object.Bool("reads_signed", ReadsRawSigned(p));
  const auto worth = CountWorth(p, 0);
  // The 0.0 is only a filler for the argument: when CountWorth gives nothing, present is false and
  // null is written.
  AddOrNull(object, "count", worth.has_value(), worth.value_or(0.0));
  object.String("count_text", count);
  std::string lines = "[";
  std::string label;
  for (const auto& [lineLabel, lineText] : sheet.lines) {
    // Continuation lines belong to the fact above them.
    if (!lineLabel.empty()) label = lineLabel;
    // Anything longer than the opening bracket means an element is already there, so a comma must
    // come first. The examples array below works the same way.
    if (lines.size() > 1) lines += ',';
    JsonObject fact(lines);
    fact.String("label", label).String("text", lineText);
    fact.Close();
  }
  lines += ']';
  object.Json("facts", lines);
  std::string examples = "[";
  for (const ConversionRecord& record : Examples(settings, sheet)) {
    if (examples.size() > 1) examples += ',';
    JsonObject example(examples);
    AddConversionFields(example, record);
    example.Close();
  }
  examples += ']';
  object.Json("examples", examples);
  object.End();
  Write(out);
  return FinishOutput(kExitOk);
}

int ShowText(const Settings& settings, const TypeFacts& facts, const Sheet& sheet, const std::string& count) {
  const PointConfig& p = settings.point;
  Line("type", std::to_string(p.type) + "  " + p.code + "  \"" + settings.description + "\"");
  Line("family", facts.familyName);
  for (const auto& [label, text] : sheet.lines) Line(label, text);
  Line("one count", count);
  // The linear type names its raw format because its scale depends on it.
  Line("examples", "converted by the library, eguLow 0, eguSpan 100" +
                       std::string(p.type == SIGCOND_LIN ? ", unsigned 16-bit" : "") + ":");
  std::string row;
  for (const ConversionRecord& record : Examples(settings, sheet)) {
    // Assigning instead of appending clears the previous record from row before AppendTextRecord
    // adds to it.
    row = record.direction == Direction::kIn ? "in  " : "out ";
    AppendTextRecord(row, PrintOptionsOf(settings, record.direction), record);
    Line("", row);
  }
  return FinishOutput(kExitOk);
}

}  // namespace

int RunShow(const std::string& typeText, bool json) {
  // Only the type is filled in, so ParseSettings sees the other fields at their defaults. RunShow
  // sets the range and format itself further down.
  ConversionText text;
  text.type = typeText;
  const auto parsed = ParseSettings(text);
  if (!parsed) return kExitUsage;
  Settings settings = *parsed;
  // Dereferenced without a test: this relies on ParseSettings having let through only a type that
  // Facts knows.
  const TypeFacts& facts = *Facts(settings.point.type);

  Sheet sheet;
  // There is no default, so a new family needs a case here; without one the sheet stays empty and
  // the command prints no facts or examples for it.
  switch (facts.family) {
    case TypeFamily::kNone: sheet = NoneSheet(); break;
    case TypeFamily::kBinary: sheet = BinarySheet(settings.point.type, facts); break;
    case TypeFamily::kLinear: sheet = LinearSheet(); break;
    case TypeFamily::kBcd: sheet = BcdSheet(facts); break;
    case TypeFamily::kLiveZero: sheet = LiveZeroSheet(facts); break;
    case TypeFamily::kSquareRoot: sheet = SquareRootSheet(facts); break;
  }
  // The examples and what one count is worth, at eguLow 0 and eguSpan 100.
  settings.point.low = 0.0f;
  settings.point.span = 100.0f;
  // Must be set before CountLine and the Show functions run, since they read the format from
  // settings.point.
  settings.point.format = sheet.exampleFormat;
  const std::string count = CountLine(settings, facts);
  return json ? ShowJson(settings, facts, sheet, count) : ShowText(settings, facts, sheet, count);
}

void AddCatalogueCommands(CLI::App& app, Commands& commands) {
  struct List {
    bool csv = false;
    bool json = false;
  };
  // CLI11 writes the flags into this struct when it parses, after this function has returned. The
  // callback holds its own shared_ptr, which keeps the struct alive until the command runs. Show
  // is set up the same way.
  const auto list = std::make_shared<List>();
  auto* listApp = app.add_subcommand("list", "the catalogue: index, code, description");
  auto* csv = listApp->add_flag("--csv", list->csv, "CSV with a header line");
  // excludes makes the parser reject --csv and --json together, so RunList does not have to report
  // that clash.
  listApp->add_flag("--json", list->json, "one JSON object per type")->excludes(csv);
  commands.push_back({listApp, [list] { return RunList(list->csv, list->json); }});

  struct Show {
    std::string type;
    bool json = false;
  };
  const auto show = std::make_shared<Show>();
  auto* showApp =
      app.add_subcommand("show", "one type's datasheet: scale, checks, quality updates, rounding, limits, one count");
  showApp->add_option("type", show->type, "code or index")->required();
  showApp->add_flag("--json", show->json, "the datasheet facts as one JSON object");
  commands.push_back({showApp, [show] { return RunShow(show->type, show->json); }});
}

}  // namespace kvrsig_tool
