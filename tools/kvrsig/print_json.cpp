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
    AddConversionFields(object, record);
    object.End();
  }
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeJsonPrinter() { return std::make_unique<JsonPrinter>(); }

}  // namespace kvrsig_tool
