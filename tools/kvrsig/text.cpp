// text.cpp - strict number parsing and exact number printing.
#include "text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace kvrsig_tool {
namespace {

// Compares characters directly, so the locale has no say and a negative char is simply not a
// digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for anything else, which callers test as a negative number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for a bare "0x" as well; callers strip the two characters and report the missing digits
// themselves.
bool HasHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// `lower` must already be lower case, since only `text` is folded, and only its ASCII letters.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits accumulate in 64 bits and stop as soon as the value passes `max`, so
// a 100 kB string of digits costs one pass and cannot overflow.
enum class Digits { kOk, kNone, kBad, kTooBig };

// `out` is written only on kOk. Any bad character makes the text kBad, even after the value has
// passed `max`, so "99999999999x" is reported as no number rather than as too large.
Digits Accumulate(std::string_view digits, unsigned base, uint64_t max, uint64_t* out) {
  if (digits.empty()) return Digits::kNone;
  uint64_t value = 0;
  bool tooBig = false;
  for (char c : digits) {
    const int d = base == 16 ? HexDigit(c) : (IsDigit(c) ? c - '0' : -1);
    // The scan goes on after tooBig for this test alone; the value itself is no longer touched.
    if (d < 0) return Digits::kBad;
    if (!tooBig) {
      value = value * base + static_cast<uint64_t>(d);
      if (value > max) tooBig = true;
    }
  }
  if (tooBig) return Digits::kTooBig;
  *out = value;
  return Digits::kOk;
}

constexpr const char* kRawForms = "decimal, negative decimal or 0x hex";
constexpr const char* kRawRange = "-2147483648 to 4294967295, or 0x0 to 0xFFFFFFFF";

}  // namespace

// Strips one sign, then an optional 0x, and leaves the digits to Accumulate. A second sign is no
// digit and ends as kBad, while "+0x10" is accepted as 16.
Parsed<RawText> ParseRaw(std::string_view text) {
  if (text.empty()) return {std::nullopt, "is empty"};
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '-' || body[0] == '+') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const bool hex = HasHexPrefix(body);
  if (hex) body.remove_prefix(2);
  if (hex && negative) return {std::nullopt, "is negative hex: give a negative word in decimal"};

  // The magnitude is parsed without its sign, so the limit depends on it: 2147483648 is allowed
  // after a minus, 4294967295 otherwise.
  const uint64_t max = negative ? 0x80000000u : 0xFFFFFFFFu;
  uint64_t magnitude = 0;
  switch (Accumulate(body, hex ? 16 : 10, max, &magnitude)) {
    case Digits::kOk:
      break;
    case Digits::kNone:
      return {std::nullopt, hex ? "has no hex digits after 0x" : std::string("has no digits (") + kRawForms + ")"};
    case Digits::kBad:
      return {std::nullopt, std::string("is not a number (") + kRawForms + ")"};
    case Digits::kTooBig:
      return {std::nullopt, std::string("is out of range for a 32-bit raw word (") + kRawRange + ")"};
  }
  // Negated in 64 bits, where 2147483648 has a negative. The cast to uint32_t below then gives
  // two's complement: -1 becomes 0xFFFFFFFF and -2147483648 becomes 0x80000000.
  const int64_t number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return {RawText{static_cast<uint32_t>(number), number}, {}};
}

namespace {

// A decimal or hex-float number of type T (float or double), rounded once.
template <typename T>
Parsed<T> ParseReal(std::string_view text, const char* outOfRange) {
  if (text.empty()) return {std::nullopt, "is empty"};
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '-' || body[0] == '+') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  T value = 0;
  // The named values are matched here as whole words, so from_chars only ever sees text that
  // starts with a digit or a point.
  if (EqualsIgnoringCase(body, "inf") || EqualsIgnoringCase(body, "infinity")) {
    value = std::numeric_limits<T>::infinity();
  } else if (EqualsIgnoringCase(body, "nan")) {
    value = std::numeric_limits<T>::quiet_NaN();
  } else {
    // The prefix must go, because from_chars in hex format does not accept "0x".
    const bool hex = HasHexPrefix(body);
    if (hex) body.remove_prefix(2);
    // A second sign, or anything but a digit or point, is no number here;
    // from_chars alone would take "--5" as 5.
    if (body.empty() || !(body[0] == '.' || (hex ? HexDigit(body[0]) >= 0 : IsDigit(body[0])))) {
      return {std::nullopt, hex ? "has no hex digits after 0x" : "is not a number"};
    }
    if (hex && body.find_first_of("pP") == std::string_view::npos) {
      // 0x42C80000 would otherwise be the number 1120403456, not 100.0.
      return {std::nullopt, "is hex without a binary exponent: write a hex float such as 0x1.9p+6"};
    }
    const auto format = hex ? std::chars_format::hex : std::chars_format::general;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value, format);
    // Covers both ends of the range: for a float, 1e39 is too large and 1e-50 too small to be
    // anything but zero.
    if (result.ec == std::errc::result_out_of_range) {
      return {std::nullopt, outOfRange};
    }
    // The number must use up the whole text; "1.5x" parses as 1.5 but stops before the x and is
    // refused.
    if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
      return {std::nullopt, "is not a number"};
    }
  }
  // Rounding to nearest is symmetric, so negating afterwards gives the same value as parsing with
  // the sign. It also keeps the sign of "-0".
  return {negative ? -value : value, {}};
}

}  // namespace

Parsed<float> ParseEngineering(std::string_view text) {
  return ParseReal<float>(text, "is out of range for a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)");
}

Parsed<double> ParseFactor(std::string_view text) {
  const auto value = ParseReal<double>(text, "is out of range for a number (largest 1.8e+308)");
  // ParseReal lets inf and nan through, and a scale or offset can be neither.
  if (value.value && !std::isfinite(*value.value)) return {std::nullopt, "is not a finite number"};
  return value;
}

// No sign is stripped, so "+5" and "-1" both fail as kBad.
Parsed<uint16_t> ParseQuality(std::string_view text) {
  if (text.empty()) return {std::nullopt, "is empty"};
  std::string_view body = text;
  const bool hex = HasHexPrefix(body);
  if (hex) body.remove_prefix(2);
  uint64_t value = 0;
  switch (Accumulate(body, hex ? 16 : 10, 0xFFFF, &value)) {
    case Digits::kOk:
      return {static_cast<uint16_t>(value), {}};
    case Digits::kNone:
      return {std::nullopt, hex ? "has no hex digits after 0x" : "is not a quality word (0 to 65535, or 0x0 to 0xFFFF)"};
    case Digits::kBad:
      return {std::nullopt, "is not a quality word (0 to 65535, or 0x0 to 0xFFFF)"};
    case Digits::kTooBig:
      break;
  }
  return {std::nullopt, "is out of range for a 16-bit quality word (0 to 65535, or 0x0 to 0xFFFF)"};
}

// Decimal only: in "0x10" the x is a bad digit. The caller's `max` is both the limit and the
// number quoted in the message.
Parsed<uint64_t> ParseCount(std::string_view text, uint64_t max) {
  if (text.empty()) return {std::nullopt, "is empty"};
  uint64_t value = 0;
  switch (Accumulate(text, 10, max, &value)) {
    case Digits::kOk:
      return {value, {}};
    case Digits::kTooBig:
      return {std::nullopt, "is out of range (0 to " + std::to_string(max) + ")"};
    default:
      return {std::nullopt, "is not a whole decimal number"};
  }
}

namespace {

// Quotes are escaped only when the text will stand between quotes; backslashes are escaped in both
// cases, so a literal \x41 cannot be confused with an escaped byte.
std::string Escape(std::string_view text, std::size_t limit, bool escapeQuote) {
  std::string out;
  const std::size_t shown = text.size() > limit ? limit : text.size();
  for (std::size_t i = 0; i < shown; ++i) {
    // Made unsigned so that bytes from 0x80 up compare as 128 to 255 and print as two hex digits
    // instead of a sign-extended int.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c == '\'' && escapeQuote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Room for the backslash, the x, two hex digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace

std::string Quote(std::string_view text, std::size_t limit) {
  // Built by appending: GCC 12's -Wrestrict misreads "'" + std::string&&.
  std::string out = "'";
  // The text is cut before it reaches Escape, so Escape adds no length note of its own inside the
  // quotes; the note follows the closing quote below. The limit counts input bytes, and the
  // escaped result can be longer.
  out += Escape(text.substr(0, limit), limit, true);
  out += '\'';
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string QuoteVerbatim(std::string_view text, std::size_t limit) {
  std::string out = "'";
  out += text.substr(0, limit);
  out += '\'';
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string QuoteAs(Quoting quoting, std::string_view text) {
  return quoting == Quoting::kVerbatim ? QuoteVerbatim(text) : Quote(text);
}

std::string Printable(std::string_view text, std::size_t limit) { return Escape(text, limit, false); }

namespace {

// The shortest decimal that reads back as the same value. An integral value
// below 2^53 in magnitude (where a double still holds every integer) is
// written without an exponent: the same shortest digits, the exponent
// written out as zeros (100000, not 1e+05; 1000000000000 for the float
// nearest 10^12). Beyond 2^53 the exponent form stays ("1e+20").
template <typename Real>
void AppendShortestReal(std::string& out, Real value) {
  constexpr Real kPlainIntegersBelow = static_cast<Real>(9007199254740992.0);  // 2^53
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view shortest(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = shortest.find('e');
  // The test for a finite value comes first because trunc(inf) equals inf.
  const bool plain = std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kPlainIntegersBelow;
  // Without an exponent to_chars has already chosen the plain form, as it does for 100 or for nan,
  // and its text is final.
  if (!plain || e == std::string_view::npos) {
    out += shortest;
    return;
  }
  // [-]d[.ddd]e+NN, with at least as many places in NN as digits after the
  // point, since the value is an integer of at most 16 digits.
  const std::string_view mantissa = shortest.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::size_t places = point == std::string_view::npos ? 0 : mantissa.size() - point - 1;
  int exponent = 0;
  // Skips the 'e' and the sign, since from_chars takes no leading plus. The padded "05" reads as
  // 5.
  std::from_chars(shortest.data() + e + 2, shortest.data() + shortest.size(), exponent);
  // Keeps the exponent form if the assumption above fails; otherwise the subtraction below would
  // go negative and wrap to a huge count of zeros.
  if (shortest[e + 1] != '+' || exponent < static_cast<int>(places)) {
    out += shortest;
    return;
  }
  for (const char c : mantissa)
    if (c != '.') out += c;
  // The digits after the point already use up some of the exponent. For 1.5e+10 the mantissa gives
  // "15", places is 1, and 10 - 1 = 9 zeros make 15000000000.
  out.append(static_cast<std::size_t>(exponent) - places, '0');
}

}  // namespace

std::string Shortest(float value) {
  std::string out;
  AppendShortestReal(out, value);
  return out;
}

std::string Shortest(double value) {
  std::string out;
  AppendShortestReal(out, value);
  return out;
}

std::string HexFloat(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", value);
  return buf;
}

// `digits` is a minimum width: shorter values are padded with zeros, longer ones are printed in
// full.
std::string Hex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

// Digits are collected from the lowest up and then written out backwards. 0xBFF with 4 digits
// collects F, F, B, 0 and comes out as 0x0BFF. The loop body runs at least once, so zero still
// prints a digit. `digits` must not exceed the 20 characters of the buffer; a 64-bit value needs
// 16.
void AppendHex(std::string& out, uint64_t value, int digits) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[value & 0xFu];
    value >>= 4;
  } while (value != 0 || n < digits);
  out += "0x";
  while (n > 0) out += buf[--n];
}

// Single spaces between words and none at the ends; an empty span appends nothing.
void AppendRegistersHex(std::string& out, std::span<const uint16_t> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    AppendHex(out, words[i], 4);
  }
}

std::string RegistersHex(std::span<const uint16_t> words) {
  std::string out;
  AppendRegistersHex(out, words);
  return out;
}

void AppendDecimal(std::string& out, int64_t value) {
  // The longest int64_t, -9223372036854775808, takes 20 characters. to_chars adds no NUL, so the
  // append goes by the end pointer.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendShortest(std::string& out, float value) { AppendShortestReal(out, value); }

void AppendShortest(std::string& out, double value) { AppendShortestReal(out, value); }

void AppendWord(std::string& out, uint32_t word, bool isSigned) {
  // The step through int32_t makes bit 31 the sign before widening: 0xFFFFFFFF prints as -1 when
  // signed and as 4294967295 when not.
  AppendDecimal(out, isSigned ? static_cast<int64_t>(static_cast<int32_t>(word)) : static_cast<int64_t>(word));
}

// Splits the low byte into two bits of quality, four of substatus and two of limit; the high byte
// is ignored. 0x56 is 01 0101 10, so quality 1, substatus 5 and limit 2 give "uncertain,
// engineering units exceeded, high limited".
std::string DescribeQuality(uint16_t word) {
  const unsigned low = word & 0xFFu;
  const unsigned quality = low >> 6;
  const unsigned substatus = (low >> 2) & 0xFu;
  const unsigned limit = low & 0x3u;

  // OPC Data Access names of the substatus field, per quality.
  static const char* const kBad[16] = {nullptr, "configuration error", "not connected", "device failure",
                                       "sensor failure", "last known value", "communication failure",
                                       "out of service", "waiting for initial data"};
  static const char* const kUncertain[16] = {nullptr, "last usable value", nullptr, nullptr,
                                             "sensor not accurate", "engineering units exceeded",
                                             "sub-normal"};
  static const char* const kGood[16] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "local override"};
  static const char* const kLimit[4] = {nullptr, "low limited", "high limited", "constant"};

  std::string out;
  // Stays null for quality 2, which has no table of names, so its substatus is shown as a number.
  const char* const* names = nullptr;
  switch (quality) {
    case 0: out = "bad"; names = kBad; break;
    case 1: out = "uncertain"; names = kUncertain; break;
    case 2: out = "quality bits 10 (not an OPC quality)"; break;
    default: out = "good"; names = kGood; break;
  }
  if (substatus != 0) {
    // A null entry, including those past the end of a table's initialisers, means the substatus
    // has no name for this quality. The number is printed instead, so no set bit goes unmentioned.
    const char* name = names ? names[substatus] : nullptr;
    out += name ? std::string(", ") + name : ", substatus " + std::to_string(substatus);
  }
  if (limit != 0) {
    out += ", ";
    out += kLimit[limit];
  }
  return out;
}

const std::string& QualityText(uint16_t word) {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race for it. The table is not changed afterwards, so the returned reference stays good until
  // static objects are destroyed at exit.
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> all;
    for (unsigned low = 0; low < 256; ++low) all[low] = DescribeQuality(static_cast<uint16_t>(low));
    return all;
  }();
  // The mask drops the high byte, which DescribeQuality ignores too, and keeps the index within
  // the 256 entries.
  return texts[word & 0xFFu];
}

}  // namespace kvrsig_tool
