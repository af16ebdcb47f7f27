// print_csv.cpp - a conversion record as one CSV row under a header that
// names every column.
#include <bit>
#include <string>

#include "host/ua_status.h"
#include "printers.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

class CsvPrinter : public RecordPrinter {
 public:
  explicit CsvPrinter(const PrintOptions& options) : o_(options) {}

  std::string Header() const override {
    const char* rawSigned = o_.rawSigned ? ",raw_signed" : "";
    std::string header = o_.direction == Direction::kIn
                             ? std::string("line,raw") + rawSigned + ",raw_hex,value,value_bits,written"
                             : std::string("line,value,value_bits,raw") + rawSigned + ",raw_hex";
    header += ",quality,quality_text,ua_status,ua_status_name";
    if (o_.signal) header += ",signal";
    return header + '\n';
  }

  void Append(std::string& out, const ConversionRecord& r) const override {
    AppendDecimal(out, static_cast<int64_t>(r.line));
    out += ',';
    if (r.direction == Direction::kIn) {
      AppendRaw(out, r.rawIn, true);
      out += ',';
      if (r.result.written) {
        AppendShortest(out, std::bit_cast<float>(r.result.bits));
        out += ',';
        AppendHex(out, r.result.bits, 8);
        out += ",yes,";
      } else {
        out += ",,no,";
      }
    } else {
      AppendShortest(out, r.valueIn);
      out += ',';
      AppendHex(out, std::bit_cast<uint32_t>(r.valueIn), 8);
      out += ',';
      AppendRaw(out, r.result.bits, r.result.written);
      out += ',';
    }
    AppendHex(out, r.result.quality, 4);
    out += ",\"";
    out += QualityText(r.result.quality);
    out += "\",";
    const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
    AppendHex(out, status, 8);
    out += ',';
    out += kvrsig::UaStatusName(status);
    if (o_.signal) {
      out += ',';
      if (r.signal) AppendShortest(out, static_cast<float>(*r.signal));
    }
    out += '\n';
  }

 private:
  // raw[,raw_signed],raw_hex; all empty when there is no word.
  void AppendRaw(std::string& out, uint32_t word, bool present) const {
    if (present) AppendWord(out, word, false);
    if (o_.rawSigned) {
      out += ',';
      if (present) AppendWord(out, word, true);
    }
    out += ',';
    if (present) AppendHex(out, word, 8);
  }

  PrintOptions o_;
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeCsvPrinter(const PrintOptions& options) {
  return std::make_unique<CsvPrinter>(options);
}

}  // namespace kvrsig_tool
