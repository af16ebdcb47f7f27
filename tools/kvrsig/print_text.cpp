// print_text.cpp - a conversion record as a line for a person: the value
// passed, the result, the quality and its OPC UA status, in columns.
#include <algorithm>
#include <bit>
#include <string>

#include "host/ua_status.h"
#include "point_config.h"
#include "printers.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// An OPC UA status by name, with its limit bits as poll and in both show them:
// "Good (limit High)".
void AppendUaStatusName(std::string& out, uint32_t status) {
  out += kvrsig::UaStatusName(status);
  if (const char* limit = kvrsig::UaLimitName(status)) {
    out += " (limit ";
    out += limit;
    out += ')';
  }
}

void Pad(std::string& out, std::size_t from, std::size_t width) {
  const std::size_t used = out.size() - from;
  if (used < width) out.append(width - used, ' ');
  else out += ' ';
}

// Pads the text from `from` to `width`; one that is already as wide gets
// two spaces (`apart`) or none, so that columns stay apart.
void Pad(std::string& out, std::size_t from, std::size_t width, bool apart) {
  const std::size_t used = out.size() - from;
  if (used < width) {
    out.append(width - used, ' ');
  } else if (apart) {
    out += "  ";
  }
}

void AppendResult(std::string& out, uint32_t type, uint32_t format, bool bits, Direction direction,
                  const Result& result) {
  if (!result.written) {
    out += "not written";
    return;
  }
  if (direction == Direction::kIn) {
    AppendShortest(out, std::bit_cast<float>(result.bits));
    if (bits) {
      out += " (";
      AppendHex(out, result.bits, 8);
      out += ')';
    }
    return;
  }
  // BCD words are read in hex, digit by digit; their binary value means nothing.
  if (IsBcd(type)) {
    AppendHex(out, result.bits, 8);
    return;
  }
  AppendWord(out, result.bits, !WritesUnsigned32(type, format));
  out += " (";
  if (IsLinearSigned16(type, format)) {
    out += "16-bit ";
    AppendHex(out, result.bits & 0xFFFFu, 4);
    out += ", word ";
  }
  AppendHex(out, result.bits, 8);
  out += ')';
}

// The longest text of a quality word a conversion or a device read can
// give (the OPC qualities bad, uncertain and good), so that the OPC UA
// status after it lines up.
std::size_t QualityTextWidth() {
  static const std::size_t width = [] {
    std::size_t widest = 0;
    for (unsigned low = 0; low < 256; ++low) {
      if ((low >> 6) == 2) continue;  // not an OPC quality
      widest = std::max(widest, QualityText(static_cast<uint16_t>(low)).size());
    }
    return widest;
  }();
  return width;
}

// Widths of a device line's columns: two registers ("0x1234 0x5678"), the
// longest raw word (-2147483648), the longest shortest float
// (-3.4028235e+38).
constexpr std::size_t kRegisterWidth = 13;
constexpr std::size_t kRawWidth = 11;
constexpr std::size_t kValueWidth = 14;

// time  name  register W  raw R  value eu  quality Q text  ua_status S name
void AppendDeviceLine(std::string& out, const PrintOptions& o, const ConversionRecord& r) {
  const DeviceReading& d = *r.device;
  out += d.time;
  out += "  ";
  std::size_t from = out.size();
  out += ShownName(d.name);
  Pad(out, from, o.nameWidth + 2, false);
  from = out.size();
  if (r.NoRaw()) {
    out += "no value (";
    out += d.error;
    out += ')';
  } else {
    out += "register ";
    const std::size_t words = out.size();
    AppendRegistersHex(out, d.words);
    Pad(out, words, kRegisterWidth + 2, true);
    out += "raw ";
    const std::size_t raw = out.size();
    if (!r.own) {
      AppendWord(out, r.rawIn, ReadsRawSigned(r.type, r.format));
    } else if (!r.own->raw) {
      out += '-';  // text has no raw word
    } else if (r.own->rawSigned) {
      AppendDecimal(out, static_cast<int64_t>(*r.own->raw));
    } else {
      out += std::to_string(*r.own->raw);
    }
    Pad(out, raw, kRawWidth + 2, true);
    const std::size_t value = out.size();
    if (r.own && r.own->kind == OwnValue::Kind::kText) {
      out += Quote(r.own->text, 200);
    } else if (r.own) {
      AppendOwnValue(out, *r.own);
    } else if (r.result.written) {
      AppendShortest(out, std::bit_cast<float>(r.result.bits));
    } else {
      out += "not written";
    }
    if (!r.eu.empty()) {
      Pad(out, value, kValueWidth + 1, true);
      out += ShownName(r.eu);
    }
  }
  const std::size_t valueColumns = 9 + kRegisterWidth + 2 + 4 + kRawWidth + 2 + kValueWidth +
                                   (o.euWidth ? 1 + o.euWidth : 0);
  Pad(out, from, valueColumns + 2, true);
  out += "quality ";
  AppendHex(out, r.result.quality, 4);
  out += ' ';
  const std::size_t text = out.size();
  out += QualityText(r.result.quality);
  Pad(out, text, QualityTextWidth() + 2, true);
  const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
  out += "ua_status ";
  AppendHex(out, status, 8);
  out += ' ';
  AppendUaStatusName(out, status);
}

// "wrote 75 to level as raw 3071, register 0x0BFF (unit 1 holding 0)", on
// a line before the point read back.
void AppendWriteLine(std::string& out, const ConversionRecord& r) {
  const WriteFields& w = *r.write;
  out += "wrote ";
  if (w.own) {
    AppendOwnValue(out, *w.own);
  } else {
    AppendShortest(out, w.value);
    if (w.clamped) {
      out += " (";
      AppendShortest(out, w.asked);
      out += " clamped)";
    }
  }
  out += " to ";
  out += ShownName(r.device ? r.device->name : std::string_view());
  out += " as raw ";
  if (w.own) {
    if (w.rawSigned) {
      AppendDecimal(out, static_cast<int64_t>(w.raw));
    } else {
      out += std::to_string(w.raw);
    }
  } else {
    AppendWord(out, static_cast<uint32_t>(w.raw), w.rawSigned);
  }
  out += ", register ";
  AppendRegistersHex(out, w.registers);
  out += " (";
  out += w.request;
  out += ")\n";
}

class TextPrinter : public RecordPrinter {
 public:
  explicit TextPrinter(const PrintOptions& options) : options_(options) {}
  void Append(std::string& out, const ConversionRecord& record) const override {
    if (record.write) AppendWriteLine(out, record);
    if (record.device) {
      AppendDeviceLine(out, options_, record);
    } else {
      AppendTextRecord(out, options_, record);
    }
    out += '\n';
  }

 private:
  PrintOptions options_;
};

}  // namespace

void AppendQualityAndStatus(std::string& out, uint16_t quality) {
  AppendHex(out, quality, 4);
  out += ' ';
  out += QualityText(quality);
  const uint32_t status = kvrsig::UaStatusOfQuality(quality);
  out += "; OPC UA ";
  AppendHex(out, status, 8);
  out += ' ';
  AppendUaStatusName(out, status);
}

std::string DescribeQualityAndStatus(uint16_t quality) {
  std::string out;
  AppendQualityAndStatus(out, quality);
  return out;
}

std::string DescribeResult(uint32_t type, uint32_t format, Direction direction, const Result& result) {
  std::string out;
  AppendResult(out, type, format, false, direction, result);
  return out;
}

void AppendTextRecord(std::string& out, const PrintOptions& o, const ConversionRecord& r) {
  const std::size_t start = out.size();
  std::size_t width = 0;
  if (r.direction == Direction::kIn) {
    const bool bcd = IsBcd(r.type);
    if (!bcd) {
      AppendWord(out, r.rawIn, ReadsRawSigned(r.type, r.format));
      out += " (";
    }
    AppendHex(out, r.rawIn, 8);
    if (!bcd) out += ')';
    Pad(out, start, 24);
    width = o.bits ? 26 : 14;
  } else {
    if (r.signal) {
      out += "signal ";
      AppendShortest(out, static_cast<float>(*r.signal));
      out += " = ";
    }
    AppendShortest(out, r.valueIn);
    if (o.bits) {
      out += " (";
      AppendHex(out, std::bit_cast<uint32_t>(r.valueIn), 8);
      out += ')';
    }
    Pad(out, start, o.bits ? 28 : 16);
    width = IsLinearSigned16(r.type, r.format) ? 38 : 24;
  }
  out += "-> ";
  const std::size_t value = out.size();
  AppendResult(out, r.type, r.format, o.bits, r.direction, r.result);
  if (r.direction == Direction::kIn) {
    if (!r.result.written) out += " (result left as it was)";
    if (r.signal) {
      out += " = signal ";
      AppendShortest(out, static_cast<float>(*r.signal));
    }
  }
  Pad(out, value, width);
  out += "quality ";
  AppendQualityAndStatus(out, r.result.quality);
}

std::string ShownName(std::string_view name) { return Printable(name, 200); }

void AppendOwnValue(std::string& out, const OwnValue& v) {
  switch (v.kind) {
    case OwnValue::Kind::kFloat: AppendShortest(out, v.f); return;
    case OwnValue::Kind::kDouble: out += Shortest(v.d); return;
    case OwnValue::Kind::kSigned: AppendDecimal(out, v.i); return;
    case OwnValue::Kind::kUnsigned: out += std::to_string(v.u); return;
    case OwnValue::Kind::kText: out += v.text; return;
  }
}

std::unique_ptr<RecordPrinter> MakeTextPrinter(const PrintOptions& options) {
  return std::make_unique<TextPrinter>(options);
}

}  // namespace kvrsig_tool
