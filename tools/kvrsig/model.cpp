// model.cpp - every conversion worked out from the numeric rules, with a
// written record of each step.
//
// Numbers: a raw count enters as the nearest float32; each double operation
// is rounded on its own (this file is built without contraction, so a
// multiply and the following add never fuse); roundings to float32 happen
// only where a type prescribes them; a real becomes an integer by truncation
// toward zero to 64 bits, keeping the low 32 bits, with NaN, infinities and
// anything beyond the 64-bit range giving the pattern 0x8000000000000000.
#include "model.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "kvrsig.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// ---- quality updates: the host's high byte always survives ----

uint16_t WithLowByte(uint16_t word, unsigned low) { return static_cast<uint16_t>((word & 0xFF00u) | (low & 0xFFu)); }

// The trace is optional throughout: with a null `t` the step text is not even built. The updates
// below compute the new word before calling this, so tracing never changes a result.
void NoteQuality(Trace* t, const char* update, uint16_t before, uint16_t after) {
  if (t) t->Step(std::string(update) + ": quality " + Hex(before, 4) + " -> " + Hex(after, 4) + " (" + DescribeQuality(after) + ")");
}

// ORing can only add bits, so a low byte of 0x14 becomes 0xD4 and 0x1203 becomes 0x12C3. Doing it
// twice gives the same word as doing it once.
uint16_t MarkGood(uint16_t word, Trace* t) {
  // Quality bits set to good; substatus and limit stay as they were.
  const auto after = WithLowByte(word, (word & 0xFFu) | KVRSIG_QUALITY_GOOD);
  NoteQuality(t, "mark good (0xC0 ORed into the low byte)", word, after);
  return after;
}

// The whole low byte is replaced, limit bits included, because the constant brings its own limit
// state: 0x12C3 becomes 0x1256. SensorFailure and ConfigError differ here, as they carry the
// caller's limit bits over.
uint16_t EguExceededHigh(uint16_t word, Trace* t) {
  const auto after = WithLowByte(word, KVRSIG_QUALITY_EGU_EXCEEDED_HIGH);
  NoteQuality(t, "engineering units exceeded, high limited (low byte 0x56)", word, after);
  return after;
}

uint16_t SensorFailure(uint16_t word, Trace* t) {
  const auto after = WithLowByte(word, KVRSIG_QUALITY_SENSOR_FAILURE | (word & KVRSIG_LIMIT_MASK));
  NoteQuality(t, "sensor failure (low byte 0x10, limit bits kept)", word, after);
  return after;
}

// No limit bits are merged in, so whatever the low byte held is lost: 0x12C3 becomes 0x120C.
uint16_t DeviceFailure(uint16_t word, Trace* t) {
  const auto after = WithLowByte(word, KVRSIG_QUALITY_DEVICE_FAILURE);
  NoteQuality(t, "device failure (low byte 0x0C)", word, after);
  return after;
}

uint16_t ConfigError(uint16_t word, Trace* t) {
  const auto after = WithLowByte(word, KVRSIG_QUALITY_CONFIG_ERROR | (word & KVRSIG_LIMIT_MASK));
  NoteQuality(t, "configuration error (low byte 0x04, limit bits kept)", word, after);
  return after;
}

// ---- numbers ----

std::string D(double v) { return Shortest(v) + " [" + HexFloat(v) + "]"; }

std::string F(float v) {
  return Shortest(v) + " [" + HexFloat(v) + ", bits " + Hex(std::bit_cast<uint32_t>(v), 8) + "]";
}

// One call is one double operation with one rounding, so the sequence of calls in a conversion
// fixes its last bits; merging or reordering calls can change a result. Any `op` other than +, -
// and * divides. A zero divisor is not tested for: the infinity or NaN it gives travels on to the
// rounding or truncation step.
double Arith(Trace* t, const char* what, double a, char op, double b) {
  double r = 0.0;
  switch (op) {
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    default: r = a / b; break;
  }
  if (t) {
    t->Step(std::string("double ") + what + ": " + Shortest(a) + " " + op + " " + Shortest(b) + " = " + D(r));
  }
  return r;
}

// Round to nearest float32, ties to even. A finite double beyond the float
// range is handled here rather than left to a cast: from the midpoint between
// FLT_MAX and 2^128 upward it rounds to infinity.
float ToFloat32(double x) {
  // FLT_MAX is 0x1.fffffep127, so this midpoint is a tie, and ties to even go up to 2^128, which
  // float32 has only as infinity. That is why the tests below include the midpoint itself.
  constexpr double kHalfway = 0x1.ffffffp127;
  if (x >= kHalfway) return std::numeric_limits<float>::infinity();
  if (x <= -kHalfway) return -std::numeric_limits<float>::infinity();
  // Between FLT_MAX and the midpoint the nearest float32 is FLT_MAX, but the cast would be
  // undefined for such a value. NaN fails all four comparisons and reaches the cast, which keeps
  // it a NaN.
  if (x > FLT_MAX) return FLT_MAX;
  if (x < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(x);
}

float Round32(Trace* t, const char* what, double x) {
  const float f = ToFloat32(x);
  if (t) {
    // NaN never equals itself, so without the second test a NaN passed through unchanged would not
    // be reported as exact.
    const bool exact = static_cast<double>(f) == x || (std::isnan(x) && std::isnan(f));
    t->Step(std::string("round ") + what + " to float32: " + Shortest(x) + " -> " + F(f) + (exact ? " (exact)" : ""));
  }
  return f;
}

// A count enters the arithmetic as the nearest float32; exact up to 2^24.
float NearestFloat(Trace* t, const char* what, int64_t count) {
  // `count` must lie between -2^31 and 2^32 - 1, since either branch narrows it to 32 bits first
  // and a larger value would lose its upper half. Within that range there is one rounding:
  // 16777217 becomes 16777216, and 4294967295 becomes 4294967296.
  const float f = count < 0 ? static_cast<float>(static_cast<int32_t>(count)) : static_cast<float>(static_cast<uint32_t>(count));
  if (t) {
    const bool exact = static_cast<double>(f) == static_cast<double>(count);
    t->Step(std::string(what) + " to float32: " + std::to_string(count) + " -> " + F(f) +
            (exact ? " (exact)" : " (rounded: above 2^24 a float32 holds 24 significant bits)"));
  }
  return f;
}

// The low 32 bits of this pattern are zero, so a NaN, infinite or oversized value that goes
// straight through LowWord ends up as a stored 0.
constexpr int64_t kIndefinite = std::numeric_limits<int64_t>::min();  // 0x8000000000000000

// Truncation toward zero to 64 bits, without ever casting a value that does
// not fit (that cast is undefined behaviour).
int64_t Truncate64(Trace* t, const char* what, double x) {
  // Starting from the fallback means the refusing branches only have to supply the reason for the
  // trace.
  int64_t n = kIndefinite;
  const char* why = nullptr;
  if (std::isnan(x)) {
    why = "not a number";
  } else if (std::isinf(x)) {
    why = "infinite";
  } else if (x >= -0x1p63 && x < 0x1p63) {
    // The range test takes in -2^63, which fits, and leaves out 2^63, which does not. NaN and
    // infinities were sorted out before it, so this cast is defined for whatever gets here.
    n = static_cast<int64_t>(x);
  } else {
    why = "beyond the signed 64-bit range";
  }
  if (t) {
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(n));
    std::string text = std::string("truncate ") + what + " toward zero to 64 bits: " + Shortest(x) + " -> ";
    if (why) {
      text += std::string(why) + ", so 0x8000000000000000";
    } else {
      text += std::to_string(n);
    }
    text += "; low 32 bits " + Hex(low, 8) + " (" + std::to_string(static_cast<int32_t>(low)) + ")";
    t->Step(text);
  }
  return n;
}

// Going through unsigned makes this a plain modulo 2^32: -1 gives 0xFFFFFFFF and 4294967297 gives
// 1. Nothing saturates, so a conversion that needs a limit must apply it before or after this
// itself.
uint32_t LowWord(int64_t n) { return static_cast<uint32_t>(static_cast<uint64_t>(n)); }

// The float travels as its bit pattern, so float and integer results share one field of Result,
// and a NaN's bits are passed on too.
Result Stored(Trace* t, float value, uint16_t quality) {
  if (t) t->Step("store " + F(value) + " in the result float");
  return {true, std::bit_cast<uint32_t>(value), quality};
}

Result StoredWord(Trace* t, uint32_t word, uint16_t quality) {
  if (t) t->Step("store " + std::to_string(static_cast<int32_t>(word)) + " (" + Hex(word, 8) + ") in the result integer");
  return {true, word, quality};
}

// The 0 is not a result: `written` is false and tells the caller to leave the output alone. The
// quality is still returned, as it carries the reason for the refusal.
Result NotWritten(Trace* t, uint16_t quality) {
  if (t) t->Step("the result is not written: it keeps what the caller left in it");
  return {false, 0, quality};
}

// count / full scale * eguSpan + eguLow, rounded once to float32.
float EngineeringOfCount(Trace* t, float count, double fullScale, const Call& c, const char* scaleName) {
  // Dividing first, then scaling, then offsetting is part of the result, as each step rounds. Half
  // of a 4294967296 scale with eguSpan 200 and eguLow -50 goes 0.5, 100, 50. Only the final sum is
  // narrowed to float32.
  double d = Arith(t, (std::string("count / ") + scaleName).c_str(), count, '/', fullScale);
  d = Arith(t, "times eguSpan", d, '*', c.eguSpan);
  d = Arith(t, "plus eguLow", d, '+', c.eguLow);
  return Round32(t, "the sum", d);
}

// (eng - eguLow) / eguSpan * scale, the position on the raw scale.
double CountOfEngineering(Trace* t, const Call& c, double scale, const char* scaleName) {
  // The position comes back as an unrounded double, and each caller adds its own 0.5 and limits.
  // For eng 50, eguLow -50, eguSpan 200 and scale 65535 the steps are 100, 0.5 and 32767.5.
  double d = Arith(t, "engValue minus eguLow", c.eng, '-', c.eguLow);
  d = Arith(t, "divided by eguSpan", d, '/', c.eguSpan);
  return Arith(t, (std::string("times ") + scaleName).c_str(), d, '*', scale);
}

// ---- "None" ----

Result InNone(const Call& c, uint16_t q, Trace* t) {
  // The sign flag matters once bit 31 is set: raw 0xFFFFFFFF is -1 when signed, but 4294967295
  // when unsigned, which the float32 then holds as 4294967296.
  const bool isSigned = (c.rawFormat & RAW_SIGNED) != 0;
  const int64_t count = isSigned ? static_cast<int64_t>(static_cast<int32_t>(c.raw)) : static_cast<int64_t>(c.raw);
  if (t) t->Step(std::string("raw word read as ") + (isSigned ? "signed" : "unsigned") + " 32-bit (RAW_SIGNED " + (isSigned ? "set" : "clear") + "): " + std::to_string(count));
  return Stored(t, NearestFloat(t, "the word", count), q);
}

// RAW_SIGNED plays no part in this direction: 2.9 gives 2, -2.9 gives -2 in two's complement, and
// 3000000000 gives the word 0xB2D05E00, whichever way the format is set.
Result OutNone(const Call& c, uint16_t q, Trace* t) {
  if (t) t->Step("no scaling, no 0.5: engValue " + F(c.eng) + " is truncated as it is");
  return StoredWord(t, LowWord(Truncate64(t, "engValue", c.eng)), q);
}

// ---- binary counts ----

Result InBinary(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  // The table is indexed without a bounds check here and in the other helpers that take a `type`.
  // Model must have had a non-null answer from Facts for it first.
  const TypeFacts& f = kTypeFacts[type];
  int64_t count = 0;
  switch (f.check) {
    case InputCheck::kMask:
      count = c.raw & f.mask;
      if (t) t->Step("count: raw AND " + Hex(f.mask, 0) + " = " + Hex(static_cast<uint64_t>(count), 0) + " (" + std::to_string(count) + "); the bits above the scale are dropped");
      break;
    case InputCheck::kAlarm:
      if ((c.raw & f.mask) != 0) {
        if (t) t->Step("test: raw AND " + Hex(f.mask, 8) + " = " + Hex(c.raw & f.mask, 8) + " is not zero: beyond full scale");
        // Unlike the bit 15 check, this one only flags: the conversion goes on and a value is
        // written along with the changed quality.
        q = EguExceededHigh(q, t);
      } else if (t) {
        t->Step("test: raw AND " + Hex(f.mask, 8) + " = 0: within full scale, nothing flagged");
      }
      count = f.readsSigned ? static_cast<int64_t>(static_cast<int32_t>(c.raw)) : static_cast<int64_t>(c.raw);
      if (t) t->Step(std::string("count: the whole raw word read as ") + (f.readsSigned ? "signed" : "unsigned") + " 32-bit, unmasked: " + std::to_string(count));
      break;
    case InputCheck::kBit15:
      // Only this one bit is tested. Raw 0x00008000 is refused, while 0x00010000 passes and counts
      // as 65536.
      if ((c.raw & 0x8000u) != 0) {
        if (t) t->Step("test: bit 15 of raw " + Hex(c.raw, 8) + " is set: refused");
        q = DeviceFailure(q, t);
        return NotWritten(t, q);
      }
      count = c.raw;
      if (t) t->Step("test: bit 15 is clear; count: the whole raw word read as unsigned 32-bit: " + std::to_string(count));
      break;
    case InputCheck::kClamp: {
      const auto s = static_cast<int32_t>(c.raw);
      // Because the word is read as signed, raw 0xFFFFFFFF is -1 and lands on 0, not on 4095.
      count = s < 0 ? 0 : (s > 4095 ? 4095 : s);
      if (t) t->Step("count: raw read as signed 32-bit, " + std::to_string(s) + ", clamped to 0..4095: " + std::to_string(count) + " (the clamp sets no quality)");
      break;
    }
    case InputCheck::kNone:
      count = c.raw;
      if (t) t->Step("count: the whole raw word read as unsigned 32-bit, unchecked: " + std::to_string(count));
      break;
  }
  const float x = NearestFloat(t, "count", count);
  return Stored(t, EngineeringOfCount(t, x, f.fullScale, c, ("full scale " + Shortest(f.fullScale)).c_str()), q);
}

Result OutBinary(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const std::string n = "full scale " + Shortest(f.fullScale);
  const double s = CountOfEngineering(t, c, f.fullScale, n.c_str());
  // The other binary types round once and apply no limit, so an engValue outside its range gives a
  // count outside the scale. 2.5 becomes 3.0 and stores 3; -2.7 becomes -2.2 and stores -2.
  if (type != kType15AL) {
    const double sum = Arith(t, "plus 0.5 (round half up; toward zero below -0.5)", s, '+', 0.5);
    return StoredWord(t, LowWord(Truncate64(t, "the sum", sum)), q);
  }
  // "15AL" rounds in steps of its own: through a float32, then a second
  // rounding of r whenever r lies above q.
  const float tf = Round32(t, "the scaled value t", s);
  const double rs = Arith(t, "t plus 0.5", tf, '+', 0.5);
  // The r and q of the trace are counts; the parameter `q` is still the quality word, which is why
  // the second count is called `qn`. r comes from t + 0.5 and qn from t alone, so they differ just
  // when the added half crossed a whole number or zero.
  const uint32_t r = LowWord(Truncate64(t, "t + 0.5, giving r", rs));
  if (t) t->Step("r = " + std::to_string(static_cast<int32_t>(r)) + " is stored for now");
  const uint32_t qn = LowWord(Truncate64(t, "t, giving q", tf));
  const float rf = NearestFloat(t, "r (signed 32-bit)", static_cast<int32_t>(r));
  const float qf = NearestFloat(t, "q (signed 32-bit)", static_cast<int32_t>(qn));
  const float diff = Round32(t, "the difference", Arith(t, "r minus q", rf, '-', qf));
  if (diff > 0.0f) {
    if (t) t->Step("the difference is above 0: r is rounded once more");
    // For r of 0 or more this changes nothing: t = 2.6 gives r 3 and q 2, and 3.5 truncates to 3
    // again. Below zero it does: t = -2.2 gives r -1 and q -2, and -0.5 then truncates to 0.
    const double again = Arith(t, "r plus 0.5", rf, '+', 0.5);
    return StoredWord(t, LowWord(Truncate64(t, "the sum", again)), q);
  }
  if (t) t->Step("the difference is not above 0: r stays");
  return StoredWord(t, r, q);
}

// ---- "Lin" ----

Result InLinear(const Call& c, uint16_t q, Trace* t) {
  const bool isSigned = (c.rawFormat & RAW_SIGNED) != 0;
  const bool wide = (c.rawFormat & RAW_32BIT) != 0;
  if (t) {
    t->Step(std::string("format: ") + (isSigned ? "signed " : "unsigned ") + (wide ? "32-bit" : "16-bit") +
            " word, full scale " + (wide ? "4294967296" : "65535"));
  }
  // With a 16-bit format the upper half of the word still counts: unsigned raw 0x00010000 enters
  // as 65536, just past the full scale of 65535.
  uint32_t u = c.raw;
  if (t) t->Step("u: the whole raw word as unsigned 32-bit, not masked: " + std::to_string(u) + " (" + Hex(u, 8) + ")");
  if (isSigned) {
    const uint32_t offset = wide ? 0x80000000u : 0x8000u;
    // The offset moves the most negative value to 0. A signed 16-bit word is expected
    // sign-extended: 0xFFFF8000 plus 0x8000 wraps to 0, and 0x00007FFF becomes 65535.
    u += offset;  // modulo 2^32
    if (t) t->Step("u plus offset " + Hex(offset, 0) + ", modulo 2^32: " + std::to_string(u) + " (" + Hex(u, 8) + ")");
  }
  const float x = NearestFloat(t, "u", u);
  // The 16-bit scale is the largest count, the 32-bit one is one more than the largest. The top
  // still comes out as exactly 1.0, because 4294967295 has already been rounded to 4294967296 as a
  // float32.
  const double scale = wide ? 4294967296.0 : 65535.0;
  return Stored(t, EngineeringOfCount(t, x, scale, c, wide ? "full scale 4294967296" : "full scale 65535"), q);
}

Result OutLinear(const Call& c, uint16_t q, Trace* t) {
  const bool isSigned = (c.rawFormat & RAW_SIGNED) != 0;
  const bool wide = (c.rawFormat & RAW_32BIT) != 0;
  if (t) t->Step(std::string("format: ") + (isSigned ? "signed " : "unsigned ") + (wide ? "32-bit" : "16-bit") + " word");
  const double scale = wide ? 4294967296.0 : 65535.0;
  const double s = CountOfEngineering(t, c, scale, wide ? "full scale 4294967296" : "full scale 65535");
  const double sum = Arith(t, "plus 0.5", s, '+', 0.5);
  const int64_t n64 = Truncate64(t, "the sum", sum);
  // The 64-bit count is kept beside its low word because 4294967296 has a low word of 0 and could
  // not be told from the bottom of the range. Only that exact count is caught; 4294967297 wraps to
  // 1.
  uint32_t n = LowWord(n64);
  if (wide && n64 == 0x100000000LL) {
    // The top of the engineering range is one count past the largest 32-bit
    // word; it is kept at that word rather than wrapping to the bottom.
    n = 0xFFFFFFFFu;
    if (t) t->Step("the count is 4294967296, the top of the range: kept at the largest word 0xFFFFFFFF");
  }
  // This has to follow the limit above: the kept top 0xFFFFFFFF turns into 0x7FFFFFFF, the largest
  // signed value, and count 0 turns into 0x80000000.
  if (isSigned && wide) {
    const uint32_t before = n;
    n ^= 0x80000000u;
    if (t) t->Step("signed 32-bit: " + Hex(before, 8) + " plus 0x80000000 modulo 2^32 (bit 31 inverted) = " + Hex(n, 8));
  } else if (isSigned) {
    // The result is sign-extended, the form InLinear needs to read it back: count 0 becomes
    // 0x8000, -32768, stored as 0xFFFF8000, and count 65535 becomes 0x00007FFF.
    const uint32_t low16 = (n & 0xFFFFu) ^ 0x8000u;
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(low16));
    const uint32_t before = n;
    n = static_cast<uint32_t>(static_cast<int32_t>(value));
    if (t) {
      t->Step("signed 16-bit: low 16 bits of " + Hex(before, 8) + " plus 0x8000 modulo 2^16 = " + Hex(low16, 4) +
              ", read as signed 16-bit " + std::to_string(value) + ", sign-extended to " + Hex(n, 8));
    }
  }
  return StoredWord(t, n, q);
}

// ---- binary-coded decimal ----

Result InBcd(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  // Sixteen bits are enough, since four decimal digits reach 9999 at most.
  uint16_t accumulator = 0;
  unsigned weight = 1;
  // Digits are taken from the lowest group upward with a growing weight: 0x0425 adds 5, then 20,
  // then 400. One group above 9 ends the conversion, and the total so far is dropped.
  for (unsigned k = 0; k < f.digits; ++k, weight *= 10) {
    const unsigned group = (c.raw >> (4 * k)) & 0xFu;
    if (group > 9) {
      if (t) t->Step("digit " + std::to_string(k) + " (bits " + std::to_string(4 * k) + "-" + std::to_string(4 * k + 3) + ") is " + Hex(group, 0) + ": not a decimal digit");
      q = SensorFailure(q, t);
      return NotWritten(t, q);
    }
    accumulator = static_cast<uint16_t>(accumulator + group * weight);
    if (t) t->Step("digit " + std::to_string(k) + " (bits " + std::to_string(4 * k) + "-" + std::to_string(4 * k + 3) + ") is " + std::to_string(group) + ", times " + std::to_string(weight) + ": total " + std::to_string(accumulator));
  }
  if (t) t->Step(std::string("bits ") + (f.digits == 3 ? "12" : "16") + " to 31 are not looked at");
  const float x = NearestFloat(t, "the decimal value", accumulator);
  return Stored(t, EngineeringOfCount(t, x, f.fullScale, c, ("full scale " + Shortest(f.fullScale)).c_str()), q);
}

Result OutBcd(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const double s = CountOfEngineering(t, c, f.fullScale, ("full scale " + Shortest(f.fullScale)).c_str());
  const double sum = Arith(t, "plus 0.5", s, '+', 0.5);
  // The limit is compared with a sum that already has its 0.5. With three digits, a scaled value
  // of 999.4 gives 999.9 and stays 999, while 999.5 reaches 1000 and is held at 999.
  const double limit = f.fullScale + 1.0;  // 1000 or 10000
  const auto top = static_cast<uint32_t>(f.fullScale);
  uint32_t n = 0;
  // The finite test keeps positive infinity out of this branch. Like NaN, it goes to Truncate64,
  // comes back as the negative fallback and is stored as 0, whereas a finite 1e30 is held at the
  // top.
  if (std::isfinite(sum) && sum >= limit) {
    n = top;
    if (t) t->Step("the sum is " + Shortest(limit) + " or more: limited to " + std::to_string(top));
  } else {
    const int64_t n64 = Truncate64(t, "the sum", sum);
    if (n64 < 0) {
      n = 0;
      if (t) t->Step("the count is below 0: limited to 0");
    } else {
      n = LowWord(n64);
    }
  }
  // Pack: one decimal digit per 4 bits, the least significant lowest.
  unsigned v = n & 0xFFFFu;
  // After the limits n is at most 9999, so the upper half is zero and the packed word begins
  // empty.
  uint32_t word = n & 0xFFFF0000u;
  for (unsigned i = 0; i < f.digits; ++i) {
    // For 425 the passes put 5 in bits 0-3, 2 in bits 4-7 and 4 in bits 8-11, giving 0x425.
    word |= (v % 10u) << (4 * i);
    v /= 10u;
  }
  if (t) t->Step("pack " + std::to_string(n) + " into " + std::to_string(f.digits) + " BCD digits: " + Hex(word, static_cast<int>(f.digits)));
  return StoredWord(t, word, q);
}

// ---- live zero ----

Result InLiveZero(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const auto r = static_cast<int32_t>(c.raw);
  // Both ends are accepted. The signed reading makes a word with bit 31 set negative, so it is
  // refused at the lower bound.
  if (r < f.liveZero || r > f.fullScale) {
    if (t) t->Step("raw read as signed 32-bit is " + std::to_string(r) + ": outside the accepted " + Shortest(f.liveZero) + " to " + Shortest(f.fullScale));
    q = DeviceFailure(q, t);
    return NotWritten(t, q);
  }
  if (t) t->Step("raw read as signed 32-bit is " + std::to_string(r) + ": within " + Shortest(f.liveZero) + " to " + Shortest(f.fullScale));
  const float x = NearestFloat(t, "raw", r);
  double d = Arith(t, "minus the live zero", x, '-', f.liveZero);
  // With a full scale of 4000 and a live zero of 800, say, raw 2400 gives 1600, then 2000, which
  // is half the scale. EngineeringOfCount then treats it as an ordinary count.
  d = Arith(t, "divided by the live span 0.8", d, '/', kLiveZeroShare);
  const float s = Round32(t, "the scaled count s", d);
  // A raw word inside the accepted range can still land here when its distance from the live zero
  // is more than 0.8 of full scale. The result is then withheld, unlike in InBinary, which flags
  // the same quality but writes.
  if (s > f.fullScale) {
    if (t) t->Step("s is above full scale " + Shortest(f.fullScale));
    q = EguExceededHigh(q, t);
    return NotWritten(t, q);
  }
  const float v = EngineeringOfCount(t, s, f.fullScale, c, ("full scale " + Shortest(f.fullScale)).c_str());
  const Result stored = Stored(t, v, q);
  // Model has already set these bits and nothing on this path has changed them, so the word stays
  // the same; what this adds is a trace step after the store.
  return {stored.written, stored.bits, MarkGood(q, t)};
}

Result OutLiveZero(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const double s = CountOfEngineering(t, c, f.fullScale, ("full scale " + Shortest(f.fullScale)).c_str());
  const double sum = Arith(t, "plus 0.5", s, '+', 0.5);
  // The count is made whole before it is squeezed into the live span, and that shows: a scaled
  // 10.6 becomes 11, then 8.8, and with the 0.5 ends 9 above a whole-number live zero. Squeezing
  // 10.6 directly would give 8.98 and end at 8.
  const auto count = static_cast<int32_t>(LowWord(Truncate64(t, "the sum, giving the linear count c", sum)));
  double d = Arith(t, "c times the live span 0.8", static_cast<double>(count), '*', kLiveZeroShare);
  d = Arith(t, ("plus live zero + 0.5 = " + Shortest(f.liveZero + 0.5)).c_str(), d, '+', f.liveZero + 0.5);
  return StoredWord(t, LowWord(Truncate64(t, "the sum", d)), q);
}

// ---- square root ----

Result InSquareRoot(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const auto r = static_cast<int32_t>(c.raw);
  if (t) t->Step("raw read as signed 32-bit, unmasked and unchecked: " + std::to_string(r));
  const float x = NearestFloat(t, "raw", r);
  const std::string fs = "full scale " + Shortest(f.fullScale);
  double d = Arith(t, ("divided by " + fs).c_str(), x, '/', f.fullScale);
  // A negative quotient gives NaN, which passes through the remaining arithmetic into the stored
  // float; the quality is not changed for it.
  const double root = std::sqrt(d);
  if (t) t->Step("double square root of " + Shortest(d) + " = " + D(root) + (d < 0 ? " (negative: no real root)" : ""));
  // Multiplying by full scale and dividing by it again does not cancel exactly, since both steps
  // round. Leaving the pair out could change the last bits of the result.
  d = Arith(t, ("times " + fs + ", the linearised count").c_str(), root, '*', f.fullScale);
  d = Arith(t, ("divided by " + fs).c_str(), d, '/', f.fullScale);
  d = Arith(t, "times eguSpan", d, '*', c.eguSpan);
  // The product is narrowed to float32 before eguLow is added and the sum is narrowed again, so
  // EngineeringOfCount, which narrows once, cannot stand in for these steps.
  const float part = Round32(t, "the product", d);
  d = Arith(t, "plus eguLow", part, '+', c.eguLow);
  const float v = Round32(t, "the sum", d);
  const Result stored = Stored(t, v, q);
  return {stored.written, stored.bits, MarkGood(q, t)};
}

Result OutSquareRoot(uint32_t type, const Call& c, uint16_t q, Trace* t) {
  const TypeFacts& f = kTypeFacts[type];
  const std::string fs = "full scale " + Shortest(f.fullScale);
  const double s = CountOfEngineering(t, c, f.fullScale, fs.c_str());
  // The half is added before squaring, and the only truncation comes at the end. With a full scale
  // of 100, a scaled 50 gives a = 50.5, b = 0.505, a square of 0.255025 and a product of 25.5025,
  // stored as 25.
  const double a = Arith(t, "plus 0.5, a (not truncated)", s, '+', 0.5);
  const double b = Arith(t, ("a divided by " + fs + ", b").c_str(), a, '/', f.fullScale);
  double p = Arith(t, "b times b", b, '*', b);
  p = Arith(t, ("times " + fs).c_str(), p, '*', f.fullScale);
  return StoredWord(t, LowWord(Truncate64(t, "the product", p)), q);
}

}  // namespace

// Good is set first, and a conversion that finds a fault then replaces the low byte, so the order
// cannot be swapped. The helpers take the quality by value and hand it back in the Result; `t` may
// be null.
Result Model(const Call& c, Trace* t) {
  uint16_t q = MarkGood(c.quality, t);
  // This lookup has to come before the switch, as the helpers index the type table directly with
  // the same type.
  const TypeFacts* f = Facts(c.type);
  if (!f) {
    if (t) t->Step("type " + std::to_string(c.type) + " is above 20: unknown");
    q = ConfigError(q, t);
    return NotWritten(t, q);
  }
  const bool in = c.direction == Direction::kIn;
  switch (f->family) {
    case TypeFamily::kNone: return in ? InNone(c, q, t) : OutNone(c, q, t);
    case TypeFamily::kBinary: return in ? InBinary(c.type, c, q, t) : OutBinary(c.type, c, q, t);
    case TypeFamily::kLinear: return in ? InLinear(c, q, t) : OutLinear(c, q, t);
    case TypeFamily::kBcd: return in ? InBcd(c.type, c, q, t) : OutBcd(c.type, c, q, t);
    case TypeFamily::kLiveZero: return in ? InLiveZero(c.type, c, q, t) : OutLiveZero(c.type, c, q, t);
    case TypeFamily::kSquareRoot: return in ? InSquareRoot(c.type, c, q, t) : OutSquareRoot(c.type, c, q, t);
  }
  // Reached only if the family matches none of the cases above; nothing is written then and the
  // quality stays marked good.
  return NotWritten(t, q);
}

}  // namespace kvrsig_tool
