// binary.h - plain binary counts: "12BN" "12AL" "15BN" "15AL" "13BN" "13AL"
// "8BN" "8AL" "REG" "15RN" "12CL".
//
// Count 0 is eguLow and the full-scale count N is eguLow + eguSpan. N is the
// largest count of the scale (4095, not 4096), so the top raw value lands on
// exactly the top of the engineering range. The types differ only in what the
// input does with a word outside 0..N: mask it ("BN"), scale it and flag the
// quality ("AL"), refuse it ("15RN"), clamp it ("12CL") or take it ("REG").
//
// Like every family, the routines are defined here, inline, for the entry
// points to take in: a conversion costs a few nanoseconds, and a call or a
// jump more on the way is a sizeable share of that.
#ifndef KVRSIG_CONVERT_BINARY_H
#define KVRSIG_CONVERT_BINARY_H

#include <array>
#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// Full-scale counts, exact in double.
inline constexpr double k8Bit = 255.0;
inline constexpr double k12Bit = 4095.0;
inline constexpr double k13Bit = 8191.0;
inline constexpr double k15Bit = 32767.0;
inline constexpr double kRegister = 9999.0;  // "REG": a 0 - 9999 register

// How a type reads its raw word. The word is taken as a signed 32-bit number
// widened to 64 bits and ANDed with `countBits`: 0xFFF keeps 12 bits ("BN"),
// 0xFFFFFFFF reads the whole word unsigned, all ones reads it signed. A word
// with a bit of `checked` set is out of scale and leaves the common path for
// what `outOfScale` says. A row fills 32 bytes, so that the type reaches it
// with one shift.
enum class OutOfScale : uint8_t {
  kFlagged,  // "AL": flagged, and scaled whole
  kRefused,  // "15RN": the device's fault bit, no value at all
  kClamped,  // "12CL": silently the nearest end of the scale
};

struct alignas(32) CountInput {
  uint64_t countBits;
  double fullScale;
  uint32_t checked;
  OutOfScale outOfScale;
};

inline constexpr uint64_t kUnsignedWord = 0xFFFFFFFFu;
inline constexpr uint64_t kSignedWord = ~uint64_t{0};

// Indexed by type; the rows of the other families stay empty.
inline constexpr auto kCountInputs = [] {
  using enum OutOfScale;
  std::array<CountInput, SIGCOND_COUNT> rows{};
  //                    countBits      fullScale  checked      outOfScale
  rows[SIGCOND_12BN] = {0xFFFu,        k12Bit,    0,           kFlagged};
  rows[SIGCOND_13BN] = {0x1FFFu,       k13Bit,    0,           kFlagged};
  rows[SIGCOND_15BN] = {0x7FFFu,       k15Bit,    0,           kFlagged};
  rows[SIGCOND_8BN]  = {0xFFu,         k8Bit,     0,           kFlagged};
  rows[SIGCOND_REG]  = {kUnsignedWord, kRegister, 0,           kFlagged};
  // "12AL" reads a flagged word as signed, so raw -1 is one count below
  // eguLow; the other alarming types read it unsigned, as 4294967296 / N
  // spans up.
  rows[SIGCOND_12AL] = {kSignedWord,   k12Bit,    0xFFFFF000u, kFlagged};
  rows[SIGCOND_13AL] = {kUnsignedWord, k13Bit,    0xFFFFE000u, kFlagged};
  rows[SIGCOND_15AL] = {kUnsignedWord, k15Bit,    0xFFFF8000u, kFlagged};
  rows[SIGCOND_8AL]  = {kUnsignedWord, k8Bit,     0xFFFFFF00u, kFlagged};
  // Bit 15 alone is the fault bit; the bits above it are part of the count.
  rows[SIGCOND_15RN] = {kUnsignedWord, k15Bit,    0x8000u,     kRefused};
  // Compared as signed: every negative word is 0, every word above 4095 is
  // 4095.
  rows[SIGCOND_12CL] = {0xFFFu,        k12Bit,    0xFFFFF000u, kClamped};
  return rows;
}();

// Writing, a type needs only its full scale; "15AL" has a routine of its own.
inline constexpr auto kCountOutputs = [] {
  std::array<double, SIGCOND_COUNT> fullScale{};
  fullScale[SIGCOND_12BN] = fullScale[SIGCOND_12AL] = fullScale[SIGCOND_12CL] = k12Bit;
  fullScale[SIGCOND_13BN] = fullScale[SIGCOND_13AL] = k13Bit;
  fullScale[SIGCOND_15BN] = fullScale[SIGCOND_15RN] = k15Bit;
  fullScale[SIGCOND_8BN] = fullScale[SIGCOND_8AL] = k8Bit;
  fullScale[SIGCOND_REG] = kRegister;
  return fullScale;
}();

// Count to engineering value: count / N * span + low, rounded to float once.
template <typename Count>
void ScaleCount(Count count, double fullScale, float eguLow, float eguSpan, float* engResult) {
  *engResult = RoundToFloat(CountToReal(count) / fullScale * eguSpan + eguLow);
}

// Engineering value to count, rounded by +0.5 and truncation (so negative
// scaled values round toward zero), never clamped.
inline double ScaledCount(double fullScale, float eguLow, float eguSpan, float engValue) {
  return (static_cast<double>(engValue) - eguLow) / eguSpan * fullScale;
}

inline int64_t ReadCount(const CountInput& row, uint32_t rawValue) {
  return static_cast<int64_t>(static_cast<int32_t>(rawValue)) &
         static_cast<int64_t>(row.countBits);
}

// A word with a checked bit, out of scale.
[[gnu::cold, gnu::noinline]] inline void InputOutOfScale(const CountInput& row, float eguLow,
                                                         float eguSpan, uint32_t rawValue,
                                                         float* engResult, uint16_t* quality) {
  switch (row.outOfScale) {
    case OutOfScale::kRefused: return SetDeviceFailure(quality);
    case OutOfScale::kClamped: {
      const int32_t count = static_cast<int32_t>(rawValue) < 0 ? 0 : 4095;
      return ScaleCount(count, row.fullScale, eguLow, eguSpan, engResult);
    }
    case OutOfScale::kFlagged: break;
  }
  SetEguExceededHigh(quality);
  ScaleCount(ReadCount(row, rawValue), row.fullScale, eguLow, eguSpan, engResult);
}

// Every type without a check has no checked bits, so the path every healthy
// point takes is the same straight line for all eleven types.
inline void InputCounts(const CountInput& row, float eguLow, float eguSpan, uint32_t rawValue,
                        float* engResult, uint16_t* quality) {
  if ((rawValue & row.checked) != 0) [[unlikely]] {
    return InputOutOfScale(row, eguLow, eguSpan, rawValue, engResult, quality);
  }
  ScaleCount(ReadCount(row, rawValue), row.fullScale, eguLow, eguSpan, engResult);
}

inline void OutputCounts(double fullScale, float eguLow, float eguSpan, float engValue,
                         int32_t* rawResult) {
  *rawResult = TruncateToInt32(ScaledCount(fullScale, eguLow, eguSpan, engValue) + 0.5);
}

// "15AL" holds the scaled count in a float before rounding, then rounds a
// second time when the float result lies above its truncation. Hosts rely on
// the exact numbers this gives, including below zero, where -2.0 writes 0.
[[gnu::cold, gnu::noinline]] inline int32_t RoundTwice15AL(float scaled) {
  const int32_t rounded = TruncateToInt32(static_cast<double>(scaled) + 0.5);
  const int32_t truncated = TruncateToInt32(scaled);
  const double roundedReal = CountToReal(rounded);
  const float difference = RoundToFloat(roundedReal - CountToReal(truncated));
  if (difference > 0.0f) return TruncateToInt32(roundedReal + 0.5);
  return rounded;
}

inline void Output15AL(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  const float scaled = RoundToFloat(ScaledCount(k15Bit, eguLow, eguSpan, engValue));
  // From 0 up to 2^24 every count is a float, so the second rounding finds
  // the rounded count again (r + 0.5 truncates to r): one rounding is all
  // that shows. Below zero, at 2^24 and beyond, and for NaN, both are made.
  if (scaled >= 0.0f && scaled < 16777216.0f) [[likely]] {
    *rawResult = TruncateToInt32(static_cast<double>(scaled) + 0.5);
    return;
  }
  *rawResult = RoundTwice15AL(scaled);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_BINARY_H
