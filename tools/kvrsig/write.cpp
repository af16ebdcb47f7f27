// write.cpp - kvrsig write: one point's engineering value written to its
// holding register, every check made before anything is sent, and read
// back.
#include <signal.h>

#include <cmath>
#include <string>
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

int RunWrite(const WriteText& text) {
  std::vector<Point> points;
  auto settings = ParseLink(text.link, &points);
  if (!settings) return kExitUsage;
  const Point* point = nullptr;
  for (const Point& p : points) {
    if (p.name == text.name) point = &p;
  }
  if (!point) {
    Complain("no point named " + Quote(text.name) + " in " + Quote(text.link.points) + "; nothing written");
    return kExitUsage;
  }
  const Point& p = *point;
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
  const auto raw = static_cast<int32_t>(out.bits);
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
    Complain("--force: " + refusal + "; writing it anyway");
  }

  const std::vector<uint16_t> sent = RegistersOfRaw(p, out.bits);
  const int unit = p.unit.value_or(settings->defaultUnit);
  ModbusLink& link = *settings->link;
  signal(SIGPIPE, SIG_IGN);
  ReadRequest where{unit, p.table, p.address, p.Words()};
  LinkError error;
  if (!link.Write(unit, p.address, sent.data(), sent.size(), &error)) {
    Complain(link.Name() + ": writing " + RequestText(where) + ": " + ErrorLine(error));
    return kExitSomeBad;
  }
  std::vector<uint16_t> back(p.Words());
  Reading r;
  const bool readBack = link.Read(unit, p.table, p.address, back.size(), back.data(), &error);
  r.time = Now();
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

  // The reading as poll prints it, and what was sent beside it.
  const std::vector<Point> one{p};
  const auto printer = MakePrinter(settings->form, DeviceOptions(one));
  DeviceReading device;
  std::string reading;
  printer->Append(reading, RecordOfReading(p, unit, r, device));
  reading.pop_back();  // its newline: the write's fields follow
  std::string line;
  switch (settings->form) {
    case OutputForm::kJson: {
      reading.pop_back();  // the closing brace
      std::string words = "[";
      for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i) words += ',';
        words += std::to_string(sent[i]);
      }
      std::string sentJson;
      JsonObject w(sentJson);
      w.Float("value", eng).Uint("raw", out.bits).Json("register", words + "]").Bool("forced", !refusal.empty());
      w.Close();
      line = reading + ",\"write\":" + sentJson + "}";
      break;
    }
    case OutputForm::kCsv: {
      std::string header = printer->Header();
      header.pop_back();
      line = header + ",write_value,write_raw,write_register\n" + reading + "," + Shortest(eng) + "," +
             std::to_string(out.bits) + "," + WordsText(sent);
      break;
    }
    case OutputForm::kText:
      line = "wrote " + Shortest(eng) + " to " + ShownName(p.name) + " as raw " +
             (ReadsRawSigned(p) ? std::to_string(raw) : std::to_string(out.bits)) + ", register " +
             WordsText(sent) + " (" + RequestText(where) + ")\n" + reading;
      break;
  }
  Write(line + "\n");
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
