// numeric.h - the numeric rules every conversion follows, one helper per rule.
//
// Every step that can round or overflow goes through a helper named here: an
// integer entering the arithmetic, a double rounded to float, a real
// truncated to an integer, the mapping between counts and engineering values
// and the updates of the quality word. What the routines write themselves is
// exact: a float or a 32-bit integer widened to double, a word read as signed
// (modulo 2^32).
//
// Compiled with the library's numeric flags (KVRSIG_NUMERIC_FLAGS:
// -ffp-contract=off, no fast-math, SSE2 on 32-bit x86) every operation
// written here is one IEEE double operation, rounded on its own, on every
// target. These headers are also compiled into code outside the library
// that must give the library's bits (the Python extension's loops, the unit
// tests; the kvrsig tool calls the exported functions only): only with those
// flags, and they depend on nothing but the C++ standard library and
// kvrsig.h.
#ifndef KVRSIG_CONVERT_NUMERIC_H
#define KVRSIG_CONVERT_NUMERIC_H

#include <cstdint>
#include <limits>
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "kvrsig.h"

namespace kvrsig {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the conversions are defined in IEEE single and double precision");

// ---- Integers into the arithmetic ------------------------------------------

// A raw word read as a signed 32-bit number, bit for bit.
constexpr int32_t AsSigned(uint32_t word) { return static_cast<int32_t>(word); }

// A raw count enters the arithmetic as the nearest float (ties to even),
// widened to double: exact up to 2^24 in magnitude, 16777217 reads as
// 16777216. A count widened to 64 bits reads as the same nearest float as the
// 32-bit count it holds.
constexpr double NearestFloat(int32_t count) { return static_cast<float>(count); }
constexpr double NearestFloat(uint32_t count) { return static_cast<float>(count); }
constexpr double NearestFloat(int64_t count) { return static_cast<float>(count); }

// Rounds a double to the nearest float. The stored engineering value and the
// few intermediates that a type holds in a float pass through here.
constexpr float RoundToFloat(double value) { return static_cast<float>(value); }

// ---- Counts and engineering values ----------------------------------------

// Count to engineering value: count / N * span + low, three double
// operations, rounded to float once. N is the full-scale count, so count N
// lands on exactly eguLow + eguSpan.
constexpr float EngineeringOfCount(double count, double fullScale, float eguLow, float eguSpan) {
  return RoundToFloat(count / fullScale * eguSpan + eguLow);
}

// Engineering value to count, in double and not yet rounded: (value - low) /
// span * N. Each type adds its own rounding (+0.5, truncation) to this.
constexpr double CountOfEngineering(float engValue, double fullScale, float eguLow,
                                    float eguSpan) {
  return (static_cast<double>(engValue) - eguLow) / eguSpan * fullScale;
}

// ---- Reals to integers: the one truncation --------------------------------

// The 64-bit "indefinite" pattern: what a NaN, an infinity or a value beyond
// the signed 64-bit range truncates to. Its low 32 bits are 0.
inline constexpr int64_t kIndefinite = std::numeric_limits<int64_t>::min();

// Truncation toward zero to a signed 64-bit integer, whatever the current
// rounding mode, defined for every double.
//
// As a selection: the range test picks the truncated value or the indefinite
// pattern, and the conversion is evaluated only where it is defined (a NaN
// or an out-of-range double converted is undefined; -2^63 itself still
// fits). With no branch to keep, a vectoriser packs it: code outside the
// library that runs the routines over arrays (the Python extension) defines
// KVRSIG_TRUNCATE_BY_SELECTION and so truncates eight doubles at a time with
// AVX-512DQ's VCVTTPD2QQ, the same integer for every double.
constexpr int64_t TruncateToInt64BySelection(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact
  return value >= -kTwo63 && value < kTwo63 ? static_cast<int64_t>(value) : kIndefinite;
}
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(KVRSIG_TRUNCATE_BY_SELECTION)
// CVTTSD2SI truncates so in one instruction and gives the indefinite pattern
// for every NaN, infinity and value beyond the 64-bit range by definition.
inline int64_t TruncateToInt64(double value) { return _mm_cvttsd_si64(_mm_set_sd(value)); }
#else
inline int64_t TruncateToInt64(double value) { return TruncateToInt64BySelection(value); }
#endif

// The low 32 bits of a 64-bit integer, as a word and read as signed: a
// truncated value is stored modulo 2^32 (3e9 gives 0xB2D05E00).
constexpr uint32_t LowWord(int64_t value) {
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}
constexpr int32_t Low32(int64_t value) { return AsSigned(LowWord(value)); }

// The real-to-integer rule as stored in a raw result word: truncated to 64
// bits, then wrapped to the low 32. Not a saturation: 2^32 + 5 stores 5.
inline int32_t TruncateWrapTo32(double value) { return Low32(TruncateToInt64(value)); }

// ---- Quality word updates -------------------------------------------------
//
// The high byte is the host's and always survives. Every conversion marks its
// word good; the other four updates happen only on a point in trouble. They
// are written in place where they happen: one load, a mask, an OR and a
// store. As calls out of line they made the path of a word in trouble save
// the caller's registers, spill four values around the call and reload them
// (about 40 instructions), on every such word of a device partly off scale.

inline constexpr uint16_t kHostBits = 0xFF00u;

// The low byte replaced by `status`; the limit bits kept when asked.
constexpr uint16_t WithStatus(uint16_t quality, uint16_t status, bool keepLimit) {
  const uint16_t kept = keepLimit ? kHostBits | KVRSIG_LIMIT_MASK : kHostBits;
  return static_cast<uint16_t>((quality & kept) | status);
}

inline void MarkGood(uint16_t* quality) {  // substatus and limit kept
  *quality = static_cast<uint16_t>(*quality | KVRSIG_QUALITY_GOOD);
}
inline void SetEguExceededHigh(uint16_t* quality) {
  *quality = WithStatus(*quality, KVRSIG_QUALITY_EGU_EXCEEDED_HIGH, false);
}
inline void SetSensorFailure(uint16_t* quality) {
  *quality = WithStatus(*quality, KVRSIG_QUALITY_SENSOR_FAILURE, true);
}
inline void SetDeviceFailure(uint16_t* quality) {
  *quality = WithStatus(*quality, KVRSIG_QUALITY_DEVICE_FAILURE, false);
}
inline void SetConfigError(uint16_t* quality) {
  *quality = WithStatus(*quality, KVRSIG_QUALITY_CONFIG_ERROR, true);
}

// The updates are the masks hosts have always seen: each keeps what its
// comment in kvrsig.h says it keeps, and nothing else.
static_assert(WithStatus(0xFFFF, KVRSIG_QUALITY_EGU_EXCEEDED_HIGH, false) == 0xFF56);
static_assert(WithStatus(0xFFFF, KVRSIG_QUALITY_SENSOR_FAILURE, true) == 0xFF13);
static_assert(WithStatus(0xFFFF, KVRSIG_QUALITY_DEVICE_FAILURE, false) == 0xFF0C);
static_assert(WithStatus(0xFFFF, KVRSIG_QUALITY_CONFIG_ERROR, true) == 0xFF07);

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_NUMERIC_H
