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
      std::string words = "[";
      for (std::size_t i = 0; i < d.words.size(); ++i) {
        if (i) words += ',';
        words += std::to_string(d.words[i]);
      }
      o.Json("register", words + "]");
    }
    o.String("time", d.time).Int("unix_ms", d.unixMs);
    if (d.error.empty()) {
      o.Null(field::kError);
    } else {
      o.String(field::kError, d.error);
    }
  }
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeJsonPrinter() { return std::make_unique<JsonPrinter>(); }

}  // namespace kvrsig_tool
