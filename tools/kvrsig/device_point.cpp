// device_point.cpp - a device point's registers as its value, and back.
#include "device_point.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kvrsig.h"
#include "text.h"
#include "type_facts.h"

namespace kvrsig_tool {
namespace {

// Turns the registers read from a device into a value, and a value to be written back into
// registers. Words() fixes how many registers a point spans, and the numeric paths in both
// directions rely on it together with byte swap and word order, so they have to change together.
// Conditioned points go through RawOfRegisters and then ConditionPoint; points in a format of
// their own use ReadOwnValue and EncodeOwnValue. Both ways of reading start from the quality kept
// in PointQuality and store the new one there.
constexpr uint16_t Swapped(uint16_t word) { return static_cast<uint16_t>((word << 8) | (word >> 8)); }

// The i-th register of the point counted from the most significant, with
// its bytes in the order that makes it a big-endian 16-bit number.
uint16_t WordBySignificance(const Point& p, const uint16_t* words, std::size_t n, std::size_t i) {
  // Low-first points count from the end of the array: with words {0x5678, 0x1234}, i = 0 picks
  // 0x1234, the high half.
  const uint16_t word = p.wordOrder == WordOrder::kLowFirst ? words[n - 1 - i] : words[i];
  return p.byteSwap ? Swapped(word) : word;
}

// The point's registers joined into one number, most significant first.
uint64_t JoinedBits(const Point& p, const uint16_t* words) {
  const std::size_t n = p.Words();
  uint64_t bits = 0;
  // Each step moves what is joined so far up 16 bits, so those two words give 0x12345678. Four
  // registers fill the 64 bits and a fifth would push the first one out.
  for (std::size_t i = 0; i < n; ++i) bits = (bits << 16) | WordBySignificance(p, words, n, i);
  return bits;
}

}  // namespace

const char* ValueFormatName(ValueFormat format) {
  switch (format) {
    case ValueFormat::kFloat32: return "float32";
    case ValueFormat::kFloat64: return "float64";
    case ValueFormat::kInt64: return "int64";
    case ValueFormat::kUint64: return "uint64";
    case ValueFormat::kString: return "string";
    case ValueFormat::kConditioned: break;
  }
  return nullptr;
}

std::optional<ValueFormat> ValueFormatOfWord(std::string_view word) {
  // kConditioned must stay out of this list: its name is nullptr, and comparing a string_view with
  // a null pointer is undefined.
  for (const ValueFormat f : {ValueFormat::kFloat32, ValueFormat::kFloat64, ValueFormat::kInt64, ValueFormat::kUint64,
                              ValueFormat::kString}) {
    if (word == ValueFormatName(f)) return f;
  }
  return std::nullopt;
}

std::size_t Point::Words() const {
  switch (value) {
    case ValueFormat::kFloat32: return 2;
    case ValueFormat::kFloat64:
    case ValueFormat::kInt64:
    case ValueFormat::kUint64: return 4;
    case ValueFormat::kString: return length;
    case ValueFormat::kConditioned: break;
  }
  return (format & RAW_32BIT) ? 2 : 1;
}

uint32_t RawOfRegisters(const Point& point, const uint16_t* words) {
  if (point.Words() == 2) return static_cast<uint32_t>(JoinedBits(point, words));
  const uint16_t word = point.byteSwap ? Swapped(words[0]) : words[0];
  return RawWordOfRegister(point.type, point.format, word);
}

std::vector<uint16_t> RegistersOfRaw(const Point& point, uint64_t raw) {
  const std::size_t n = point.Words();
  std::vector<uint16_t> words(n);
  // raw holds four 16-bit groups, so a register above them gets 0; the test also keeps the shift
  // below 64, where it is defined. For raw 0x12345678 in two registers, i = 0 gives 0x1234, which
  // low-first order stores in words[1].
  for (std::size_t i = 0; i < n; ++i) {
    // The i-th register by significance, from the top.
    auto word = static_cast<uint16_t>(n - 1 - i < 4 ? (raw >> (16 * (n - 1 - i))) & 0xFFFFu : 0u);
    if (point.byteSwap) word = Swapped(word);
    words[point.wordOrder == WordOrder::kLowFirst ? n - 1 - i : i] = word;
  }
  return words;
}

namespace {

std::string Integer(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

}  // namespace

// For "None" and "Lin" the integer is worked again in double and held against the register's
// range, without looking at raw. For the other types raw itself is checked, once a bound has ruled
// out that it wrapped.
std::string RawFitProblem(const Point& p, float eng, uint32_t raw) {
  const bool wide = p.Words() == 2;
  const bool isSigned = (p.format & RAW_SIGNED) != 0;
  const double min = isSigned ? (wide ? -2147483648.0 : -32768.0) : 0.0;
  const double max = isSigned ? (wide ? 2147483647.0 : 32767.0) : (wide ? 4294967295.0 : 65535.0);
  const std::string what = std::string(isSigned ? "signed " : "") + (wide ? "32" : "16") + "-bit register (" +
                           Integer(min) + " to " + Integer(max) + ")";
  const double x = (static_cast<double>(eng) - static_cast<double>(p.low)) / static_cast<double>(p.span);
  // The integer the conversion truncates, worked as it works it: "None"
  // truncates the value itself, "Lin" scales it onto the whole word (and
  // moves a signed one back by its offset); both are exact here.
  std::optional<double> exact;
  if (p.type == SIGCOND_NONE) {
    exact = std::trunc(static_cast<double>(eng));
  } else if (p.type == SIGCOND_LIN) {
    const double scale = wide ? 4294967296.0 : 65535.0;
    // Adding 0.5 before truncating rounds a positive count to the nearest. On a signed 16-bit
    // point x = 0 gives 0 - 32768 = -32768, x = 0.5 gives 32768 - 32768 = 0, and x = 1 gives 65535
    // - 32768 = 32767.
    double n = std::trunc(x * scale + 0.5);
    if (isSigned) n -= wide ? 2147483648.0 : 32768.0;
    exact = n;
  }
  if (exact) {
    // This test has to come before the range test: NaN is neither below min nor above max, so it
    // would pass as fitting.
    if (!std::isfinite(*exact)) return "the value gives no finite raw word (the conversion would send 0)";
    if (*exact < min || *exact > max) return "raw " + Integer(*exact) + " does not fit a " + what;
    return "";
  }
  // The other families scale onto a fixed count of at most 16 bits, or its
  // square for the square-root types: a bound on the count above 2^31 means
  // the word the library keeps has wrapped.
  const TypeFacts* facts = Facts(p.type);
  // Taking the larger of |x| and x * x covers linear and square-law counts alike. With a fullScale
  // of 4095 and no liveZero, x = 1 gives 4095 and goes on to the range test, while x = 1000 gives
  // about 4.1e9 and is refused.
  const double bound = std::max(std::fabs(x), x * x) * std::max(facts ? facts->fullScale : 1.0, 1.0) +
                       (facts ? std::fabs(facts->liveZero) : 0.0);
  if (!std::isfinite(bound)) return "the value gives no finite raw word (the conversion would send 0)";
  if (bound >= 2147483648.0) return "the raw word would wrap: the value is beyond what a " + what + " holds";
  const double word = isSigned ? static_cast<double>(static_cast<int32_t>(raw)) : static_cast<double>(raw);
  if (word < min || word > max) return "raw " + Integer(word) + " does not fit a " + what;
  return "";
}

Result ConditionPoint(const Point& point, uint32_t raw, PointQuality& quality) {
  Call call = CallOf(point, Direction::kIn, quality.ForRead());
  call.raw = raw;
  const Result result = Library(call);
  quality.Store(result.quality);
  return result;
}

namespace {

// Text of `length` registers, two characters a register, high byte first
// (low first where the bytes are swapped); NULs and spaces at the end are
// padding.
std::string TextOfRegisters(const Point& p, const uint16_t* words) {
  std::string text;
  text.reserve(2 * p.length);
  // Registers are taken in wire order, whatever the point's word order. {0x4142, 0x4300} gives
  // "ABC" and a NUL, which the trimming below drops; a NUL between other characters stays.
  for (std::size_t i = 0; i < p.length; ++i) {
    const uint16_t word = p.byteSwap ? Swapped(words[i]) : words[i];
    text += static_cast<char>(word >> 8);
    text += static_cast<char>(word & 0xFFu);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

// read * scale + offset, for a scaled point.
double Scaled(const Point& p, double read) { return read * p.scale + p.offset; }

}  // namespace

// Clears v first, so that nothing of an earlier read survives in it. Values put in v.d keep the
// kind that OwnValue{} sets, and the others set kind to name their member. The result carries bits
// 0 because the value itself travels in v.
Result ReadOwnValue(const Point& p, const uint16_t* words, PointQuality& quality, OwnValue& v) {
  v = OwnValue{};
  bool finite = true;
  using Kind = OwnValue::Kind;
  // Bits are settled before the format switch, which yields no value for kConditioned. Bit 3 of a
  // register holding 0x0008 reads as 1 with raw 8, the whole word; in a table of bits raw is the
  // bit itself.
  if (HoldsBits(p.table) || p.bit) {
    const uint16_t word = p.byteSwap ? Swapped(words[0]) : words[0];
    v.kind = Kind::kUnsigned;
    v.u = p.bit ? (word >> *p.bit) & 1u : (word ? 1u : 0u);
    v.raw = HoldsBits(p.table) ? v.u : word;
  } else if (p.value == ValueFormat::kString) {
    v.kind = Kind::kText;
    v.text = TextOfRegisters(p, words);
  } else {
    const uint64_t bits = JoinedBits(p, words);
    v.raw = bits;
    switch (p.value) {
      case ValueFormat::kFloat32: {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
        if (p.scaled) {
          v.d = Scaled(p, static_cast<double>(f));
        } else {
          v.kind = Kind::kFloat;
          v.f = f;
        }
        finite = std::isfinite(p.scaled ? v.d : static_cast<double>(v.f));
        break;
      }
      case ValueFormat::kFloat64:
        v.d = std::bit_cast<double>(bits);
        if (p.scaled) v.d = Scaled(p, v.d);
        finite = std::isfinite(v.d);
        break;
      case ValueFormat::kInt64:
        v.rawSigned = true;
        v.i = static_cast<int64_t>(bits);
        if (p.scaled) {
          // The cast to double is exact only up to 2^53 in magnitude, so a larger integer can lose
          // low digits once scaled; v.raw keeps them all.
          v.d = Scaled(p, static_cast<double>(v.i));
        } else {
          v.kind = Kind::kSigned;
        }
        break;
      case ValueFormat::kUint64:
        v.u = bits;
        if (p.scaled) {
          v.d = Scaled(p, static_cast<double>(v.u));
        } else {
          v.kind = Kind::kUnsigned;
        }
        break;
      case ValueFormat::kString:
      case ValueFormat::kConditioned: break;
    }
    // The integer formats have made no check of their own, and a large scale or offset can push
    // even a finite read to infinity.
    if (p.scaled && !std::isfinite(v.d)) finite = false;
  }
  // With a kept high byte of 0x12 the word becomes 0x12C0 for a finite value and 0x1210 for one
  // that is not.
  quality.Store(static_cast<uint16_t>(quality.ForRead() | (finite ? kQualityGood : kQualitySensorFailure)));
  return {true, 0, quality.Word()};
}

namespace {

template <typename Int>
std::optional<Int> ExactInteger(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end test is what refuses "12x".
  // A number too large for Int, such as 18446744073709551616 for uint64_t, shows up in ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
  return value;
}

// A 64-bit integer point's integer for `text`: exact when unscaled; scaled,
// (value - offset) / scale rounded to the nearest integer, which must lie
// within the format.
template <typename Int>
std::optional<Int> IntegerToWrite(const Point& p, std::string_view text, std::string* why, double* number) {
  constexpr bool isSigned = std::numeric_limits<Int>::is_signed;
  const std::string range = isSigned ? "-9223372036854775808 to 9223372036854775807" : "0 to 18446744073709551615";
  if (!p.scaled) {
    const auto value = ExactInteger<Int>(text);
    if (!value) {
      *why = "is not an integer of the point's format (" + range + ")";
      return std::nullopt;
    }
    *number = static_cast<double>(*value);
    return value;
  }
  const auto value = ParseFactor(text);
  if (!value.value) {
    *why = value.error;
    return std::nullopt;
  }
  *number = *value.value;
  // With scale 0.5 and offset 10, the text "12.3" gives 4.6 and so raw 5, which reads back as
  // 12.5, while number keeps 12.3.
  const double raw = std::nearbyint((*value.value - p.offset) / p.scale);
  // 2^63 and 2^64 are exact doubles, the first integers past each format.
  const double top = isSigned ? 9223372036854775808.0 : 18446744073709551616.0;
  const double bottom = isSigned ? -top : 0.0;
  // The negated form refuses NaN too. The upper comparison is strict because 9223372036854775807
  // has no double of its own and rounds to 2^63, which the cast below could not hold.
  if (!(raw >= bottom && raw < top)) {
    *why = "gives raw " + (std::isfinite(raw) ? Integer(raw) : Shortest(raw)) + ", which does not fit the point's " +
           ValueFormatName(p.value) + " (" + range + ")";
    return std::nullopt;
  }
  return static_cast<Int>(raw);
}

}  // namespace

// For a scaled point w.value is worked from the number the registers will hold, so it shows the
// effect of rounding, while w.number keeps the number parsed from the text. On failure why is set
// and nothing is returned.
std::optional<OwnWrite> EncodeOwnValue(const Point& p, std::string_view text, std::string* why) {
  OwnWrite w;
  using Kind = OwnValue::Kind;
  if (p.table == Table::kCoil) {
    std::optional<bool> on;
    if (text == "1" || text == "true" || text == "on") on = true;
    if (text == "0" || text == "false" || text == "off") on = false;
    if (!on) {
      *why = "is not a coil's value (0 or 1, true or false, on or off)";
      return std::nullopt;
    }
    w.registers = {static_cast<uint16_t>(*on ? 1u : 0u)};
    w.value.kind = Kind::kUnsigned;
    w.value.u = *on ? 1u : 0u;
    w.value.raw = w.value.u;
    w.number = static_cast<double>(w.value.u);
    return w;
  }
  uint64_t bits = 0;
  switch (p.value) {
    case ValueFormat::kFloat32: {
      float f = 0.0f;
      if (p.scaled) {
        const auto value = ParseFactor(text);
        if (!value.value) {
          *why = value.error;
          return std::nullopt;
        }
        w.number = *value.value;
        f = static_cast<float>((*value.value - p.offset) / p.scale);
        w.value.d = Scaled(p, static_cast<double>(f));
      } else {
        const auto value = ParseEngineering(text);
        if (!value.value) {
          *why = value.error;
          return std::nullopt;
        }
        f = *value.value;
        w.number = static_cast<double>(f);
        w.value.kind = Kind::kFloat;
        w.value.f = f;
      }
      // Checked after the scaling, because a finite number can still overflow when divided by a
      // small scale.
      if (!std::isfinite(f)) {
        *why = "gives a float32 that is not a finite number (" + Shortest(f) +
               "), which the point would read as bad";
        return std::nullopt;
      }
      bits = std::bit_cast<uint32_t>(f);
      break;
    }
    case ValueFormat::kFloat64: {
      const auto value = ParseFactor(text);
      if (!value.value) {
        *why = value.error;
        return std::nullopt;
      }
      w.number = *value.value;
      const double d = p.scaled ? (*value.value - p.offset) / p.scale : *value.value;
      if (!std::isfinite(d)) {
        *why = "gives a float64 that is not a finite number, which the point would read as bad";
        return std::nullopt;
      }
      w.value.d = p.scaled ? Scaled(p, d) : d;
      bits = std::bit_cast<uint64_t>(d);
      break;
    }
    case ValueFormat::kInt64: {
      const auto value = IntegerToWrite<int64_t>(p, text, why, &w.number);
      if (!value) return std::nullopt;
      // The cast keeps the two's complement pattern, so -1 becomes four registers of 0xFFFF.
      bits = static_cast<uint64_t>(*value);
      w.value.rawSigned = true;
      if (p.scaled) {
        w.value.d = Scaled(p, static_cast<double>(*value));
      } else {
        w.value.kind = Kind::kSigned;
        w.value.i = *value;
      }
      break;
    }
    case ValueFormat::kUint64: {
      const auto value = IntegerToWrite<uint64_t>(p, text, why, &w.number);
      if (!value) return std::nullopt;
      bits = *value;
      if (p.scaled) {
        w.value.d = Scaled(p, static_cast<double>(*value));
      } else {
        w.value.kind = Kind::kUnsigned;
        w.value.u = *value;
      }
      break;
    }
    case ValueFormat::kString:
    case ValueFormat::kConditioned:
      *why = "cannot be written to this point";
      return std::nullopt;
  }
  w.value.raw = bits;
  w.registers = RegistersOfRaw(p, bits);
  return w;
}

}  // namespace kvrsig_tool
