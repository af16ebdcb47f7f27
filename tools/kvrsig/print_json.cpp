// print_json.cpp - a conversion record as one JSON object on a line of its
// own.
#include <string>

#include "json.h"
#include "printers.h"

namespace kvrsig_tool {

namespace {

class JsonPrinter : public RecordPrinter {
 public:
  void Append(std::string& out, const ConversionRecord& record) const override {
    JsonObject object(out);
    if (record.device) {
      AddReading(object, record);
    } else {
      AddConversionFields(object, record);
      if (record.check) AddCheck(object, *record.check);
    }
    object.End();
  }

 private:
  // A point read from a device: its name, the conversion exactly as `in`
  // names it, then where and when it was read. A read that failed has no
  // raw word and no value: both are null, and so is its register.
  static void AddReading(JsonObject& o, const ConversionRecord& r) {
    const DeviceReading& d = *r.device;
    o.String("name", d.name);
    AddConversionFields(o, r);
    o.Uint("unit", d.unit).String("table", d.table).Uint("address", d.address);
    if (d.words.empty()) {
      o.Null("register");
    } else {
      o.Registers("register", d.words);
    }
    o.String("time", d.time).Int("unix_ms", d.unixMs);
    if (d.error.empty()) {
      o.Null(field::kError);
    } else {
      o.String(field::kError, d.error);
    }
    if (r.write) AddWrite(o, *r.write);
  }

  // What write sent, as an object of its own: "write":{"value":75,...}.
  static void AddWrite(JsonObject& o, const WriteFields& w) {
    std::string sent;
    JsonObject s(sent);
    if (w.own) {
      s.Own("value", *w.own);
    } else {
      s.Float("value", w.value);
    }
    s.Uint("raw", w.raw).Registers("register", w.registers).Bool("forced", w.forced);
    if (!w.own) s.Bool("clamped", w.clamped).Float("asked", w.asked);
    s.Close();
    o.Json("write", sent);
  }

  // What a check row expected of its conversion, after the conversion.
  static void AddCheck(JsonObject& o, const CheckFields& c) {
    o.String("name", c.name).String("expect", c.expect);
    if (c.expectQuality) {
      o.Uint("expect_quality", *c.expectQuality);
    } else {
      o.Null("expect_quality");
    }
    o.Bool("ok", c.mismatch.empty());
    if (c.mismatch.empty()) {
      o.Null("mismatch");
    } else {
      o.String("mismatch", c.mismatch);
    }
    // With a tolerance, both of its fields (null for the one not given).
    if (c.tolerance || c.toleranceCounts) {
      if (c.tolerance) {
        o.Float("tolerance", *c.tolerance);
      } else {
        o.Null("tolerance");
      }
      if (c.toleranceCounts) {
        o.Uint("tolerance_counts", *c.toleranceCounts);
      } else {
        o.Null("tolerance_counts");
      }
    }
  }
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeJsonPrinter() { return std::make_unique<JsonPrinter>(); }

}  // namespace kvrsig_tool
