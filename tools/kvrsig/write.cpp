// write.cpp - kvrsig write: one point's value written to its holding
// registers or coil, every check made before anything is sent, and read
// back.
#include <signal.h>

#include <bit>
#include <cmath>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "kvrsig.h"
#include "modbus_settings.h"
#include "output.h"
#include "point_config.h"
#include "poll.h"
#include "printers.h"
#include "read_plan.h"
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

// What a write sends: the registers (a coil: its 0 or 1), and what they
// stand for, for the printers.
struct Outgoing {
  std::vector<uint16_t> registers;
  float eng = 0.0f;  // conditioned points: the engineering value
  uint32_t raw = 0;  // conditioned points: the library's raw word
  std::optional<OwnWrite> own;
  bool forced = false;
  bool clamped = false;  // the conversion limited the value asked to the point's scale: eng is what the word stands for
  float asked = 0.0f;    // conditioned points: the value asked for
};

// Why a point takes no write at all; empty when it takes one.
std::string Unwritable(const Point& p) {
  if (p.readOnly) return "point " + Quote(p.name) + " is read-only in the list";
  if (p.table == Table::kInput) return "point " + Quote(p.name) + " is an input register, which cannot be written";
  if (p.table == Table::kDiscrete) return "point " + Quote(p.name) + " is a discrete input, which cannot be written";
  if (p.bit) {
    // Function 22 (mask write) is not one every device has, and the other
    // way, reading the register and writing it back with the bit changed,
    // would overwrite whatever else changed the other 15 bits in between.
    return "point " + Quote(p.name) + " is bit " + std::to_string(*p.bit) +
           " of a register; writing it would write the whole register, and a read-modify-write could undo a "
           "change another writer made to its other bits in between";
  }
  if (p.value == ValueFormat::kString) return "point " + Quote(p.name) + " is a string, which write does not send";
  return "";
}

// The ends of the point's range, least first: it runs from low to
// low + span, as the host shows its ends.
std::pair<double, double> RangeEnds(const Point& p) {
  const float top = static_cast<float>(static_cast<double>(p.low) + static_cast<double>(p.span));
  return {std::fmin(p.low, top), std::fmax(p.low, top)};
}

// The range check of every write: why `value` (typed as `shown`) lies
// outside low .. low + span; empty when it lies inside, or the row gives no
// range ("None" needs none).
std::string OutsideRange(const Point& p, double value, std::string_view shown) {
  if (!p.hasRange) return "";
  const auto [lo, hi] = RangeEnds(p);
  if (value >= lo && value <= hi) return "";  // false for NaN
  return std::string(shown) + " is outside the range of " + Quote(p.name) + " (" + Shortest(static_cast<float>(lo)) +
         " to " + Shortest(static_cast<float>(hi)) + ")";
}

// --force past the range, or the refusal; false when refused. `writing`
// says what is written instead of the value asked, where that differs.
bool AllowedPastRange(const std::string& refusal, bool force, const std::string& writing = "writing it anyway") {
  if (refusal.empty()) return true;
  if (!force) {
    Complain(refusal + ": the device would see a value beyond the point's range; "
                       "nothing written (give --force to write it anyway)");
    return false;
  }
  Complain("--force: " + refusal + "; " + writing);
  return true;
}

// A value of the point's own format: its registers, the range check.
std::variant<Outgoing, int> PrepareOwn(const Point& p, const WriteText& text) {
  std::string why;
  auto own = EncodeOwnValue(p, text.value, &why);
  if (!own) {
    Complain("value " + Quote(text.value) + " " + why + "; nothing written");
    return kExitUsage;
  }
  const std::string refusal = HoldsBits(p.table) ? "" : OutsideRange(p, own->number, text.value);
  if (!AllowedPastRange(refusal, text.force)) return kExitUsage;
  Outgoing o;
  o.registers = own->registers;
  o.own = std::move(own);
  o.forced = !refusal.empty();
  return o;
}

// Every check before anything is sent; on a refusal the exit status.
std::variant<Outgoing, int> Prepare(const Point& p, const WriteText& text) {
  if (const std::string why = Unwritable(p); !why.empty()) {
    Complain(why + "; nothing written");
    return kExitUsage;
  }
  if (!p.IsConditioned()) return PrepareOwn(p, text);
  const auto value = ParseEngineering(text.value);
  if (!value.value) {
    Complain("value " + Quote(text.value) + " " + value.error + "; nothing written");
    return kExitUsage;
  }
  const float eng = *value.value;

  Call call = CallOf(p, Direction::kOut);
  call.eng = eng;
  const Result out = Library(call);
  if (!out.written) {
    Complain("the library wrote no raw word for " + Quote(p.name) + " (quality " + Hex(out.quality, 4) + " " +
             QualityText(out.quality) + "); nothing written");
    return kExitSystem;
  }
  const std::string refusal = OutsideRange(p, static_cast<double>(eng), Shortest(eng));
  // A word that does not fit the register would reach the device wrapped
  // (or as 0): another value than the one asked for. It is never written,
  // not even with --force, which is for engineering values outside the range.
  if (const std::string fitError = RawFitProblem(p, eng, out.bits); !fitError.empty()) {
    Complain((refusal.empty() ? Shortest(eng) + " for " + Quote(p.name) + ": " : refusal + ", and ") + fitError +
             ": the device would see another value; nothing written" +
             (text.force ? " (--force writes a value outside the range, never a word that does not fit)" : ""));
    return kExitUsage;
  }
  Outgoing o;
  o.eng = eng;
  o.asked = eng;
  o.raw = out.bits;
  o.registers = RegistersOfRaw(p, out.bits);
  o.forced = !refusal.empty();
  std::string writing = "writing it anyway";
  if (o.forced && text.force) {
    // Some conversions limit a value beyond their scale (3BCD to 999, SQR
    // and the BCD types below zero to 0): the word then stands for a value
    // in the range, not the one asked, and is reported as what it is.
    PointQuality quality;
    const Result back = ConditionPoint(p, RawOfRegisters(p, o.registers.data()), quality);
    const float stands = std::bit_cast<float>(back.bits);
    const auto [lo, hi] = RangeEnds(p);
    if (back.written && stands >= lo && stands <= hi) {
      o.clamped = true;
      o.eng = stands;
      writing = "the conversion clamps it to " + Shortest(stands) + " (register " + RegistersHex(o.registers) +
                "), which is written";
    }
  }
  if (!AllowedPastRange(refusal, text.force, writing)) return kExitUsage;
  return o;
}

// The write's fields for the printers.
WriteFields FieldsOf(const Point& p, const Outgoing& o, const std::string& request) {
  WriteFields w;
  w.registers = o.registers;
  w.forced = o.forced;
  w.clamped = o.clamped;
  w.asked = o.asked;
  w.request = request;
  if (o.own) {
    w.own = &o.own->value;
    w.raw = o.own->value.raw.value_or(0);
    w.rawSigned = o.own->value.rawSigned;
  } else {
    w.value = o.eng;
    w.raw = o.raw;
    w.rawSigned = ReadsRawSigned(p);
  }
  return w;
}

}  // namespace

int RunWrite(const WriteText& text) {
  const auto options = ParseLinkOptions(text.link);
  if (!options) return kExitUsage;
  const Point* point = FindPoint(options->points, text);
  if (!point) return kExitUsage;
  const Point& p = *point;
  const auto prepared = Prepare(p, text);
  if (const int* status = std::get_if<int>(&prepared)) return *status;
  const Outgoing& outgoing = std::get<Outgoing>(prepared);
  const auto link = BuildLink(*options);
  if (!link) return kExitUsage;

  const std::vector<uint16_t>& sent = outgoing.registers;
  const int unit = p.unit.value_or(options->defaultUnit);
  signal(SIGPIPE, SIG_IGN);
  const ReadRequest where{unit, p.table, p.address, p.Words()};
  LinkError error;
  const bool written = p.table == Table::kCoil ? link->WriteCoil(unit, p.address, sent[0] != 0, &error)
                                               : link->Write(unit, p.address, sent.data(), sent.size(), &error);
  // Bytes the device sent that answered no request, thrown away on the way.
  if (const std::string notice = link->TakeNotice(); !notice.empty()) {
    Complain(link->Name() + ": before writing " + RequestText(where) + ": " + notice);
  }
  if (!written) {
    Complain(link->Name() + ": writing " + RequestText(where) + ": " + ErrorLine(error));
    return kExitSomeBad;
  }
  std::vector<uint16_t> back(p.Words());
  Reading r;
  const bool readBack = link->Read(unit, p.table, p.address, back.size(), back.data(), &error,
                                   RequestLimitOf(p, options->maxPerRequest));
  r.time = Now();
  if (const std::string notice = link->TakeNotice(); !notice.empty()) {
    Complain(link->Name() + ": before reading back " + RequestText(where) + ": " + notice);
  }
  PointQuality quality;
  if (!readBack) {
    Complain(link->Name() + ": reading back " + RequestText(where) + ": " + ErrorLine(error));
    FailReading(error.text, error.quality, quality, r);
  } else {
    ReadPoint(p, back.data(), quality, r);
  }

  const std::vector<Point> one{p};
  const auto printer = MakePrinter(options->form, WriteOptions(DeviceOptions(one)));
  const std::string request = RequestText(where);
  const WriteFields fields = FieldsOf(p, outgoing, request);
  DeviceReading device;
  ConversionRecord record = RecordOfReading(p, unit, r, device);
  record.write = &fields;
  std::string out = printer->Header();
  printer->Append(out, record);
  Write(out);
  if (!FlushOutput()) return kExitSystem;
  if (!readBack) return kExitSomeBad;
  if (back != sent) {
    Complain(link->Name() + ": " + RequestText(where) + " reads back " + RegistersHex(back) + ", not the " +
             RegistersHex(sent) + " written");
    return kExitSomeBad;
  }
  return kExitOk;
}

}  // namespace kvrsig_tool
