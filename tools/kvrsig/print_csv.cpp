// print_csv.cpp - a conversion record as one CSV row under a header that
// names every column.
#include <bit>
#include <string>
#include <string_view>

#include "host/ua_status.h"
#include "printers.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// A field quoted where it holds a comma, a quote or a line end.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A name as CSV shows it: control characters as \xNN and a backslash
// doubled, as the text form shows them, so that no two names look alike and
// no byte of a name moves a terminal. The C0 controls, DEL and the C1
// controls U+0080 to U+009F (UTF-8 0xC2 0x80 to 0xC2 0x9F, each byte as
// \xNN); other UTF-8 text (the list holds no other) as it is.
std::string CsvName(std::string_view name) {
  std::string out;
  const auto escape = [&](unsigned char b) {
    out += "\\x";
    out += "0123456789ABCDEF"[b >> 4];
    out += "0123456789ABCDEF"[b & 0xF];
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      escape(b);
    } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(b);
      escape(static_cast<unsigned char>(next));
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

// A point read from a device: the columns poll has always written, then
// the ones added since (so that a reader by position keeps its columns).
void AppendDeviceRow(std::string& out, const ConversionRecord& r) {
  const DeviceReading& d = *r.device;
  out += d.time;
  out += ',';
  out += CsvField(CsvName(d.name));
  out += ',';
  AppendDecimal(out, static_cast<int64_t>(d.unit));
  out += ',';
  out += d.table;
  out += ',';
  AppendDecimal(out, d.address);
  out += ',';
  AppendRegistersHex(out, d.words);
  out += ',';
  if (r.own) {
    if (r.own->raw) out += std::to_string(*r.own->raw);
  } else if (!r.NoRaw()) {
    AppendWord(out, r.rawIn, false);
  }
  out += ',';
  if (r.own && r.own->kind == OwnValue::Kind::kText) {
    out += CsvField(CsvName(r.own->text));
  } else if (r.own) {
    AppendOwnValue(out, *r.own);
  } else if (r.result.written) {
    AppendShortest(out, std::bit_cast<float>(r.result.bits));
  }
  out += r.result.written ? ",yes," : ",no,";
  AppendHex(out, r.result.quality, 4);
  out += ',';
  out += CsvField(QualityText(r.result.quality));
  out += ',';
  const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
  AppendHex(out, status, 8);
  out += ',';
  out += kvrsig::UaStatusName(status);
  out += ',';
  AppendDecimal(out, d.unixMs);
  out += ',';
  if (r.own) {
    if (r.own->raw && r.own->rawSigned) AppendDecimal(out, static_cast<int64_t>(*r.own->raw));
  } else if (r.rawSigned && !r.NoRaw()) {
    AppendWord(out, r.rawIn, true);
  }
  out += ',';
  out += CsvField(CsvName(r.eu));
}

// What write sent: write_value,write_raw,write_register,forced.
void AppendWriteColumns(std::string& out, const WriteFields& w) {
  out += ',';
  if (w.own && w.own->kind == OwnValue::Kind::kText) {
    out += CsvField(CsvName(w.own->text));
  } else if (w.own) {
    AppendOwnValue(out, *w.own);
  } else {
    AppendShortest(out, w.value);
  }
  out += ',';
  out += std::to_string(w.raw);
  out += ',';
  AppendRegistersHex(out, w.registers);
  out += w.forced ? ",yes" : ",no";
}

class CsvPrinter : public RecordPrinter {
 public:
  explicit CsvPrinter(const PrintOptions& options) : o_(options) {}

  std::string Header() const override {
    if (o_.device) return std::string(kPollCsvHeader) + (o_.write ? std::string(",") + kWriteCsvColumns : "") + '\n';
    const char* rawSigned = o_.rawSigned ? ",raw_signed" : "";
    std::string header = o_.direction == Direction::kIn
                             ? std::string("line,raw") + rawSigned + ",raw_hex,value,value_bits,written"
                             : std::string("line,value,value_bits,raw") + rawSigned + ",raw_hex";
    header += ",quality,quality_text,ua_status,ua_status_name";
    if (o_.signal) header += ",signal";
    // The point's columns JSON has, after the ones kvrsig 1.0 wrote, which
    // keep their places; out's written last.
    header += ",direction,type,index,low,span,format";
    if (o_.direction == Direction::kOut) header += ",written";
    return header + '\n';
  }

  void Append(std::string& out, const ConversionRecord& r) const override {
    if (r.device) {
      AppendDeviceRow(out, r);
      if (r.write) AppendWriteColumns(out, *r.write);
      out += '\n';
      return;
    }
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
    out += r.direction == Direction::kIn ? ",in," : ",out,";
    out += CsvField(r.code);
    out += ',';
    AppendDecimal(out, r.type);
    out += ',';
    AppendShortest(out, r.low);
    out += ',';
    AppendShortest(out, r.span);
    out += ',';
    AppendDecimal(out, r.format);
    if (r.direction == Direction::kOut) out += r.result.written ? ",yes" : ",no";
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
