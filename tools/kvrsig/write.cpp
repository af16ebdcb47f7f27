// write.cpp - kvrsig write: one point's engineering value written to its
// holding register, every check made before anything is sent, and read
// back.
#include <signal.h>

#include <bit>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "json.h"
#include "kvrsig.h"
#include "modbus_settings.h"
#include "output.h"
#include "point.h"
#include "poll.h"
#include "printers.h"
#include "reading.h"
#include "text.h"

namespace kvrsig_tool {

namespace {

// The point of the list that `text` names; nothing (after a complaint) when
// there is none.
const Point* FindPoint(const std::vector<Point>& points, const WriteText& text) {
  for (const Point& p : points) {
    if (p.name == text.name) return &p;
  }
  Complain("no point named " + Quote(text.name) + " in " + Quote(text.link.points) + "; nothing written");
  return nullptr;
}

// What a write sends: the engineering value, the library's raw word, and
// whether it is forced past the point's range.
struct Outgoing {
  float eng = 0.0f;     // the value the word sent stands for (asked, unless clamped)
  uint32_t raw = 0;
  bool forced = false;
  bool clamped = false; // the conversion limited the value asked to the point's scale
  float asked = 0.0f;
};

// Every check before anything is sent; on a refusal the exit status.
std::variant<Outgoing, int> Prepare(const Point& p, const WriteText& text) {
  if (p.table == Table::kInput) {
    Complain("point " + Quote(p.name) + " is an input register, which cannot be written; nothing written");
    return kExitUsage;
  }
  const auto value = ParseEngineering(text.value);
  if (!value.value) {
    Complain("value " + Quote(text.value) + " " + value.error + "; nothing written");
    return kExitUsage;
  }
  const float eng = *value.value;

  // The point's range runs from low to low + span, as the host shows its ends.
  const float top = static_cast<float>(static_cast<double>(p.low) + static_cast<double>(p.span));
  const float lo = std::fmin(p.low, top);
  const float hi = std::fmax(p.low, top);
  const bool inRange = eng >= lo && eng <= hi;  // false for NaN

  Call call = CallOf(p, Direction::kOut);
  call.eng = eng;
  const Result out = Library(call);
  if (!out.written) {
    Complain("the library wrote no raw word for " + Quote(p.name) + " (quality " + Hex(out.quality, 4) + " " +
             QualityText(out.quality) + "); nothing written");
    return kExitSystem;
  }
  std::string refusal;
  if (!inRange) {
    refusal = Shortest(eng) + " is outside the range of " + Quote(p.name) + " (" + Shortest(lo) + " to " +
              Shortest(hi) + ")";
  }
  // A word that does not fit the register would reach the device wrapped
  // (or as 0): another value than the one asked for. It is never written,
  // not even with --force, which is for engineering values outside the range.
  if (const std::string fitError = RawFitProblem(p, eng, out.bits); !fitError.empty()) {
    Complain((refusal.empty() ? Shortest(eng) + " for " + Quote(p.name) + ": " : refusal + ", and ") + fitError +
             ": the device would see another value; nothing written" +
             (text.force ? " (--force writes a value outside the range, never a word that does not fit)" : ""));
    return kExitUsage;
  }
  if (!refusal.empty()) {
    if (!text.force) {
      Complain(refusal + ": the device would see a value beyond the point's range; "
                         "nothing written (give --force to write it anyway)");
      return kExitUsage;
    }
  }
  Outgoing o{eng, out.bits, !refusal.empty(), false, eng};
  if (o.forced) {
    // Some conversions limit a value beyond their scale (3BCD to 999, SQR
    // and the BCD types below zero to 0): the word then stands for a value
    // in the range, not the one asked, and is reported as what it is.
    const std::vector<uint16_t> words = RegistersOfRaw(p, out.bits);
    PointQuality quality;
    const Result back = ConditionPoint(p, RawOfRegisters(p, words.data()), quality);
    const float stands = std::bit_cast<float>(back.bits);
    if (back.written && stands >= lo && stands <= hi) {
      o.clamped = true;
      o.eng = stands;
    }
    Complain("--force: " + refusal +
             (o.clamped ? "; the conversion clamps it to " + Shortest(stands) + " (register " + WordsText(words) + "), which is written"
                        : "; writing it anyway"));
  }
  return o;
}

// The reading as poll prints it, and what was sent beside it.
std::string WriteLine(OutputForm form, const Point& p, int unit, const Reading& r, const Outgoing& sentValue,
                      const std::vector<uint16_t>& sent, const ReadRequest& where) {
  const std::vector<Point> one{p};
  const auto printer = MakePrinter(form, DeviceOptions(one));
  DeviceReading device;
  std::string reading;
  printer->Append(reading, RecordOfReading(p, unit, r, device));
  reading.pop_back();  // its newline: the write's fields follow
  switch (form) {
    case OutputForm::kJson: {
      reading.pop_back();  // the closing brace
      std::string words = "[";
      for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i) words += ',';
        words += std::to_string(sent[i]);
      }
      std::string sentJson;
      JsonObject w(sentJson);
      w.Float("value", sentValue.eng).Uint("raw", sentValue.raw).Json("register", words + "]");
      w.Bool("forced", sentValue.forced).Bool("clamped", sentValue.clamped).Float("asked", sentValue.asked).Close();
      return reading + ",\"write\":" + sentJson + "}";
    }
    case OutputForm::kCsv: {
      std::string header = printer->Header();
      header.pop_back();
      return header + ",write_value,write_raw,write_register\n" + reading + "," + Shortest(sentValue.eng) + "," +
             std::to_string(sentValue.raw) + "," + WordsText(sent);
    }
    case OutputForm::kText: break;
  }
  const std::string raw = ReadsRawSigned(p) ? std::to_string(static_cast<int32_t>(sentValue.raw))
                                            : std::to_string(sentValue.raw);
  const std::string value = sentValue.clamped
                                ? Shortest(sentValue.eng) + " (" + Shortest(sentValue.asked) + " clamped)"
                                : Shortest(sentValue.eng);
  return "wrote " + value + " to " + ShownName(p.name) + " as raw " + raw + ", register " +
         WordsText(sent) + " (" + RequestText(where) + ")\n" + reading;
}

}  // namespace

int RunWrite(const WriteText& text) {
  std::vector<Point> points;
  auto settings = ParseLink(text.link, &points);
  if (!settings) return kExitUsage;
  const Point* point = FindPoint(points, text);
  if (!point) return kExitUsage;
  const Point& p = *point;
  const auto prepared = Prepare(p, text);
  if (const int* status = std::get_if<int>(&prepared)) return *status;
  const Outgoing& outgoing = std::get<Outgoing>(prepared);

  const std::vector<uint16_t> sent = RegistersOfRaw(p, outgoing.raw);
  const int unit = p.unit.value_or(settings->defaultUnit);
  ModbusLink& link = *settings->link;
  signal(SIGPIPE, SIG_IGN);
  ReadRequest where{unit, p.table, p.address, p.Words()};
  LinkError error;
  const bool written = link.Write(unit, p.address, sent.data(), sent.size(), &error);
  // Bytes the device sent that answered no request, thrown away on the way.
  if (const std::string notice = link.TakeNotice(); !notice.empty()) {
    Complain(link.Name() + ": before writing " + RequestText(where) + ": " + notice);
  }
  if (!written) {
    Complain(link.Name() + ": writing " + RequestText(where) + ": " + ErrorLine(error));
    return kExitSomeBad;
  }
  std::vector<uint16_t> back(p.Words());
  Reading r;
  const bool readBack = link.Read(unit, p.table, p.address, back.size(), back.data(), &error);
  r.time = Now();
  if (const std::string notice = link.TakeNotice(); !notice.empty()) {
    Complain(link.Name() + ": before reading back " + RequestText(where) + ": " + notice);
  }
  PointQuality quality;
  if (!readBack) {
    Complain(link.Name() + ": reading back " + RequestText(where) + ": " + ErrorLine(error));
    r.error = error.text;
    quality.MarkFailure(error.quality);
    r.result = {false, 0, quality.Word()};
  } else {
    r.words = back;
    r.raw = RawOfRegisters(p, back.data());
    r.result = ConditionPoint(p, r.raw, quality);
  }

  Write(WriteLine(settings->form, p, unit, r, outgoing, sent, where) + "\n");
  if (!Flush()) return kExitSystem;
  if (!readBack) return kExitSomeBad;
  if (back != sent) {
    Complain(link.Name() + ": " + RequestText(where) + " reads back " + WordsText(back) + ", not the " +
             WordsText(sent) + " written");
    return kExitSomeBad;
  }
  return kExitOk;
}

}  // namespace kvrsig_tool
