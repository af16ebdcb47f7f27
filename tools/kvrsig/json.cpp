// json.cpp - NDJSON output and the fields of a conversion.
#include "json.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "host/ua_status.h"
#include "text.h"
#include "utf8.h"

namespace kvrsig_tool {
namespace {

// Writes JSON text straight onto the end of a caller's string, with no tree of values in between.
// Each JsonObject method that adds a field goes through Key for the comma and the name, then
// appends the value with one of the Append functions. AddConversionFields uses these to lay out a
// whole conversion and leaves the object open, so the caller can add more fields before End()
// finishes the line.
const char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The loop header does not advance i; each branch moves past the bytes it has used, one or a
  // whole UTF-8 sequence.
  for (std::size_t i = 0; i < text.size();) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and be
    // taken for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = Utf8SequenceLength(text.substr(i)); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

namespace {

// The shortest decimal that reads back as the same value; NaN and the
// infinities, which JSON numbers cannot be, as strings.
template <typename Real>
void AppendReal(std::string& out, Real value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    AppendShortest(out, value);
  }
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room. It writes no terminating NUL, hence the append up to r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace

// Stays in float on purpose of the digits: 0.1f widened to double would need 0.10000000149011612
// to read back.
void AppendJsonFloat(std::string& out, float value) { AppendReal(out, value); }

void AppendJsonDouble(std::string& out, double value) { AppendReal(out, value); }

void JsonObject::Key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  AppendJsonString(out_, key);
  out_ += ':';
}

JsonObject& JsonObject::Int(std::string_view key, int64_t value) {
  Key(key);
  AppendInteger(out_, value);
  return *this;
}

JsonObject& JsonObject::Uint(std::string_view key, uint64_t value) {
  Key(key);
  AppendInteger(out_, value);
  return *this;
}

JsonObject& JsonObject::Float(std::string_view key, float value) {
  Key(key);
  AppendJsonFloat(out_, value);
  return *this;
}

JsonObject& JsonObject::Double(std::string_view key, double value) {
  Key(key);
  AppendJsonDouble(out_, value);
  return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(out_, value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
  Key(key);
  out_ += "null";
  return *this;
}

void AppendJsonOwnValue(std::string& out, const OwnValue& v) {
  switch (v.kind) {
    case OwnValue::Kind::kFloat: AppendJsonFloat(out, v.f); return;
    case OwnValue::Kind::kDouble: AppendJsonDouble(out, v.d); return;
    case OwnValue::Kind::kSigned: AppendInteger(out, v.i); return;
    case OwnValue::Kind::kUnsigned: AppendInteger(out, v.u); return;
    case OwnValue::Kind::kText: AppendJsonString(out, v.text); return;
  }
  out += "null";
}

JsonObject& JsonObject::Own(std::string_view key, const OwnValue& v) {
  Key(key);
  AppendJsonOwnValue(out_, v);
  return *this;
}

JsonObject& JsonObject::Registers(std::string_view key, std::span<const uint16_t> words) {
  Key(key);
  out_ += '[';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out_ += ',';
    AppendInteger(out_, words[i]);
  }
  out_ += ']';
  return *this;
}

JsonObject& JsonObject::Json(std::string_view key, std::string_view json) {
  Key(key);
  // Goes in unescaped and unchecked, so the caller must pass one complete JSON value or the whole
  // line is broken.
  out_ += json;
  return *this;
}

void AddConversionFields(JsonObject& o, const ConversionRecord& r) {
  const bool in = r.direction == Direction::kIn;
  o.Uint(field::kLine, r.line);
  o.String(field::kDirection, in ? "in" : "out");
  o.String(field::kType, r.code);
  o.Uint(field::kIndex, r.type);
  o.Float(field::kLow, r.low);
  o.Float(field::kSpan, r.span);
  o.Uint(field::kFormat, r.format);
  // A value the tool read itself comes first and takes its raw from own, up to 64 bits; text sets
  // no raw there and so gives null.
  if (r.own) {
    if (r.own->raw) {
      o.Uint(field::kRaw, *r.own->raw);
      if (r.own->rawSigned) o.Int(field::kRawSigned, static_cast<int64_t>(*r.own->raw));
    } else {
      o.Null(field::kRaw);
    }
  } else if (r.NoRaw()) {
    o.Null(field::kRaw);
    // The signed field is written as null along with raw, so a point that reads signed has the
    // same keys on every line.
    if (r.rawSigned) o.Null(field::kRawSigned);
  } else if (in || r.result.written) {
    // Going in, the raw word is the input and is known even when the conversion wrote nothing;
    // going out, it is the result and counts only if written.
    const uint32_t raw = in ? r.rawIn : r.result.bits;
    o.Uint(field::kRaw, raw);
    // The same 32 bits read as signed: 0xFFFF8000 gives 4294934592 above and -32768 here.
    if (r.rawSigned) o.Int(field::kRawSigned, static_cast<int32_t>(raw));
  } else {
    o.Null(field::kRaw);
    if (r.rawSigned) o.Null(field::kRawSigned);
  }
  if (r.own) {
    o.Own(field::kValue, *r.own);
  } else if (!in) {
    o.Float(field::kValue, r.valueIn);
  } else if (r.result.written) {
    // Going in, result.bits holds the pattern of a float, so 0x3F800000 is written as 1.
    o.Float(field::kValue, std::bit_cast<float>(r.result.bits));
  } else {
    o.Null(field::kValue);
  }
  if (!r.eu.empty()) o.String(field::kEu, r.eu);
  o.Bool(field::kWritten, r.result.written);
  o.Uint(field::kQuality, r.result.quality);
  o.String(field::kQualityText, QualityText(r.result.quality));
  const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
  o.Uint(field::kUaStatus, status);
  o.String(field::kUaStatusName, kvrsig::UaStatusName(status));
  if (r.signal) o.Double(field::kSignal, *r.signal);
}

void AppendJsonLineError(std::string& out, uint64_t line, std::string_view error) {
  JsonObject o(out);
  o.Uint(field::kLine, line).String(field::kError, error);
  o.End();
}

}  // namespace kvrsig_tool
