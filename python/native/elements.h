// elements.h - what both compiled modules of the Python package (kvrsig._native
// and kvrsig._ufuncs) put into an element and check of one: one copy of each
// rule, so that the 1-D loop and the ufuncs refuse and fill alike.
#ifndef KVRSIG_PYTHON_ELEMENTS_H
#define KVRSIG_PYTHON_ELEMENTS_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kvrsig::python {

// Put in each result before the call: a signalling NaN, which no arithmetic
// produces, so finding it afterwards means the library left the result alone.
inline constexpr uint32_t kUnwrittenBits = 0x7FA0DEADu;
// What an element the library did not write holds in the result array.
inline constexpr uint32_t kQuietNanBits = 0x7FC00000u;

// A raw word: -2^31 to 2^32 - 1, a negative one taken in two's complement.
inline constexpr int64_t kRawMin = -0x80000000LL;
inline constexpr int64_t kRawMax = 0xFFFFFFFFLL;
// A type index: an unsigned 32-bit number (one above 20 is an unknown type).
inline constexpr int64_t kTypeMax = 0xFFFFFFFFLL;

// An element of an operand that may lie at any address.
template <class T>
T Load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void Store(char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Whether every T is a raw word, so no element needs a check.
template <class T>
inline constexpr bool kAlwaysRaw = sizeof(T) < 8;

template <class T>
bool InRawRange(T value) {
  if constexpr (kAlwaysRaw<T>) {
    return true;
  } else if constexpr (std::is_signed_v<T>) {
    return value >= kRawMin && value <= kRawMax;
  } else {
    return value <= static_cast<uint64_t>(kRawMax);
  }
}

// A real number as a 32-bit float, as the per-call functions take it: inf,
// -inf and nan as they are; a finite value that would round to an infinity,
// or a non-zero one that would round to 0, refused.
enum class Real32 { kOk, kBeyondRange, kToZero };

inline Real32 ToFloat32(double value, float* out) {
  if (std::isnan(value) || std::isinf(value)) {
    *out = static_cast<float>(value);
    return Real32::kOk;
  }
  // FLT_MAX plus half its last place: from there on, a double rounds to inf.
  constexpr double kOverflow = 0x1.ffffffp127;
  const double magnitude = std::fabs(value);
  if (magnitude >= kOverflow) return Real32::kBeyondRange;
  // Between FLT_MAX and kOverflow the nearest float is FLT_MAX; said outright
  // so that no conversion sees a value beyond the float range.
  *out = magnitude > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(value)) : static_cast<float>(value);
  if (*out == 0.0f && value != 0.0) return Real32::kToZero;
  return Real32::kOk;
}

}  // namespace kvrsig::python

#endif
