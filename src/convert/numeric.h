// numeric.h - the numeric rules every conversion follows, one helper per rule.
//
// Routines call these and never cast on their own, so that each rounding point
// is visible by name. The library is built with -ffp-contract=off and SSE2 (or
// the target's native) double arithmetic: every operation written here is one
// IEEE double operation, rounded on its own.
#ifndef KVRSIG_CONVERT_NUMERIC_H
#define KVRSIG_CONVERT_NUMERIC_H

#include <cstdint>
#include <limits>
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kvrsig {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the conversions are defined in IEEE single and double precision");

// A raw integer enters the arithmetic as the nearest float (ties to even):
// exact up to 2^24 in magnitude, 16777217 reads as 16777216.
constexpr double CountToReal(int32_t count) { return static_cast<float>(count); }
constexpr double CountToReal(uint32_t count) { return static_cast<float>(count); }
// A word read signed or unsigned and widened to 64 bits: the same nearest
// float as the 32-bit count it holds.
constexpr double CountToReal(int64_t count) { return static_cast<float>(count); }

// Rounds a double to the nearest float. The stored engineering value and the
// few intermediates that a type holds in a float pass through here.
constexpr float RoundToFloat(double value) { return static_cast<float>(value); }

// The 64-bit "indefinite" pattern: what a NaN, an infinity or a value beyond
// the signed 64-bit range truncates to. Its low 32 bits are 0.
inline constexpr int64_t kIndefinite = std::numeric_limits<int64_t>::min();

// Truncation toward zero to a signed 64-bit integer, whatever the current
// rounding mode.
#if defined(__x86_64__) || defined(_M_X64)
// CVTTSD2SI truncates so in one instruction and gives the indefinite pattern
// for every NaN, infinity and value beyond the 64-bit range by definition.
inline int64_t TruncateToInt64(double value) { return _mm_cvttsd_si64(_mm_set_sd(value)); }
#else
// The range test comes first because converting a NaN or an out-of-range
// double to an integer is undefined; -2^63 itself still fits.
inline int64_t TruncateToInt64(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact
  if (!(value >= -kTwo63 && value < kTwo63)) return kIndefinite;
  return static_cast<int64_t>(value);
}
#endif

// The low 32 bits of a 64-bit integer, read as signed: a truncated value is
// stored modulo 2^32 (3e9 gives 0xB2D05E00).
constexpr int32_t Low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The real-to-integer rule as stored in a raw result word.
inline int32_t TruncateToInt32(double value) { return Low32(TruncateToInt64(value)); }

// Quality word updates. The high byte is the host's and always survives.
// Every conversion marks its word good; the other four updates happen only
// on a point in trouble and are kept out of line, away from the path every
// healthy point takes.
inline void MarkGood(uint16_t* quality) {  // good; substatus and limit kept
  *quality = static_cast<uint16_t>(*quality | 0x00C0u);
}
[[gnu::cold, gnu::noinline]] inline void SetEguExceededHigh(uint16_t* quality) {
  // uncertain, EGU exceeded, high limited
  *quality = static_cast<uint16_t>((*quality & 0xFF56u) | 0x0056u);
}
[[gnu::cold, gnu::noinline]] inline void SetSensorFailure(uint16_t* quality) {
  // bad, sensor failure, limit kept
  *quality = static_cast<uint16_t>((*quality & 0xFF13u) | 0x0010u);
}
[[gnu::cold, gnu::noinline]] inline void SetDeviceFailure(uint16_t* quality) {
  // bad, device failure, not limited
  *quality = static_cast<uint16_t>((*quality & 0xFF0Cu) | 0x000Cu);
}
[[gnu::cold, gnu::noinline]] inline void SetConfigError(uint16_t* quality) {
  // bad, configuration error, limit kept
  *quality = static_cast<uint16_t>((*quality & 0xFF07u) | 0x0004u);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_NUMERIC_H
