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

#include <cstdint>
#include <iterator>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// Full-scale counts, exact in double.
inline constexpr double k8Bit = 255.0;
inline constexpr double k12Bit = 4095.0;
inline constexpr double k13Bit = 8191.0;
inline constexpr double k15Bit = 32767.0;
inline constexpr double kRegister = 9999.0;  // "REG": a 0 - 9999 register

// What a type does with a word that has a bit of its row's `checked` set.
enum class OutOfScale : uint8_t {
  kNeverChecked,  // "BN", "REG": no bit is checked, every word is scaled
  kFlagged,       // "AL": flagged, and scaled whole
  kRefused,       // "15RN": the device's fault bit, no value at all
  kClamped,       // "12CL": silently the nearest end of the scale
};

// How a type reads its raw word. The word is taken as a signed 32-bit number
// widened to 64 bits and ANDed with `countBits`: 0xFFF keeps 12 bits ("BN"),
// 0xFFFFFFFF reads the whole word unsigned, all ones reads it signed. A word
// with a bit of `checked` set is out of scale and leaves the common path for
// what `outOfScale` says. Writing, a type needs only `fullScale`. A row fills
// 32 bytes, so that its index reaches it with one shift.
//
// The count is the word less `subtrahend` (modulo 2^32), out of scale when
// its bits under `checked` are at or above `bound`: for every type here 0
// and 1, so a word with a checked bit set. The entry point reads "LVZ" and
// "LZ12" as counts too, on rows of its own with their live zero and first
// count not read (src/convert/entry.cpp).
struct alignas(32) CountRow {
  uint64_t countBits;
  double fullScale;
  uint32_t checked;
  OutOfScale outOfScale;
  uint32_t subtrahend = 0;
  uint32_t bound = 1;
};
static_assert(sizeof(CountRow) == 32);

inline constexpr uint64_t kUnsignedWord = 0xFFFFFFFFu;
inline constexpr uint64_t kSignedWord = ~uint64_t{0};

// The family's types, and their rows in the same order.
inline constexpr SigCondType kCountTypes[] = {
    SIGCOND_12BN, SIGCOND_13BN, SIGCOND_15BN, SIGCOND_8BN, SIGCOND_REG, SIGCOND_12AL,
    SIGCOND_13AL, SIGCOND_15AL, SIGCOND_8AL,  SIGCOND_15RN, SIGCOND_12CL};

inline constexpr CountRow kCountRows[] = {
    //countBits    fullScale  checked      outOfScale
    {0xFFFu,        k12Bit,    0,           OutOfScale::kNeverChecked},  // "12BN"
    {0x1FFFu,       k13Bit,    0,           OutOfScale::kNeverChecked},  // "13BN"
    {0x7FFFu,       k15Bit,    0,           OutOfScale::kNeverChecked},  // "15BN"
    {0xFFu,         k8Bit,     0,           OutOfScale::kNeverChecked},  // "8BN"
    {kUnsignedWord, kRegister, 0,           OutOfScale::kNeverChecked},  // "REG"
    // "12AL" reads a flagged word as signed, so raw -1 is one count below
    // eguLow; the other alarming types read it unsigned, as 4294967296 / N
    // spans up.
    {kSignedWord,   k12Bit,    0xFFFFF000u, OutOfScale::kFlagged},       // "12AL"
    {kUnsignedWord, k13Bit,    0xFFFFE000u, OutOfScale::kFlagged},       // "13AL"
    {kUnsignedWord, k15Bit,    0xFFFF8000u, OutOfScale::kFlagged},       // "15AL"
    {kUnsignedWord, k8Bit,     0xFFFFFF00u, OutOfScale::kFlagged},       // "8AL"
    // Bit 15 alone is the fault bit; the bits above it are part of the count.
    {kUnsignedWord, k15Bit,    0x8000u,     OutOfScale::kRefused},       // "15RN"
    // Compared as signed: every negative word is 0, every word above 4095 is
    // 4095.
    {0xFFFu,        k12Bit,    0xFFFFF000u, OutOfScale::kClamped},       // "12CL"
};
static_assert(std::size(kCountRows) == std::size(kCountTypes));

// A row is never checked exactly when it has no checked bit; a clamped row
// keeps exactly the bits of its full-scale count.
constexpr bool CountRowsConsistent() {
  for (const CountRow& row : kCountRows) {
    if ((row.checked == 0) != (row.outOfScale == OutOfScale::kNeverChecked)) return false;
    if (row.subtrahend != 0 || row.bound != 1) return false;
    if (row.outOfScale == OutOfScale::kClamped &&
        static_cast<double>(row.countBits) != row.fullScale)
      return false;
  }
  return true;
}
static_assert(CountRowsConsistent());

inline int64_t ReadCount(const CountRow& row, uint32_t rawValue) {
  return int64_t{AsSigned(rawValue)} & static_cast<int64_t>(row.countBits);
}

// A word with a checked bit, out of scale: what the type's `outOfScale`
// says. Inline, so that a caller with a row known at compile time (the
// library's entry point, one routine per type) keeps only its own case.
inline void ReadOutOfScale(const CountRow& row, float eguLow, float eguSpan, uint32_t rawValue,
                           float* engResult, uint16_t* quality) {
  switch (row.outOfScale) {
    case OutOfScale::kRefused: return SetDeviceFailure(quality);
    case OutOfScale::kClamped: {
      // A clamped row's count bits are its full-scale count: all of them
      // above the scale, none below it. Without a branch, as a device that
      // is off scale may be so on either side from one word to the next.
      const int64_t below = int64_t{AsSigned(rawValue)} >> 31;  // -1 or 0
      const int64_t count = ~below & static_cast<int64_t>(row.countBits);
      *engResult = EngineeringOfCount(NearestFloat(count), row.fullScale, eguLow, eguSpan);
      return;
    }
    case OutOfScale::kFlagged:
    case OutOfScale::kNeverChecked:  // no checked bit: never here
      break;
  }
  SetEguExceededHigh(quality);
  *engResult = EngineeringOfCount(NearestFloat(ReadCount(row, rawValue)), row.fullScale, eguLow,
                                  eguSpan);
}

// The same out of line, but not cold: a device that is partly off scale
// comes here for every such word, and in the cold section (unaligned,
// compiled for size) this made the refusing and clamping inputs of such a
// device 5 to 8 % slower (bench/side-by-side.sh).
[[gnu::noinline]] inline void InputOutOfScale(const CountRow& row, float eguLow, float eguSpan,
                                              uint32_t rawValue, float* engResult,
                                              uint16_t* quality) {
  ReadOutOfScale(row, eguLow, eguSpan, rawValue, engResult, quality);
}

// Every type without a check has no checked bits, so the path every healthy
// point takes is the same straight line for all eleven types.
inline void InputCounts(const CountRow& row, float eguLow, float eguSpan, uint32_t rawValue,
                        float* engResult, uint16_t* quality) {
  const uint32_t count = rawValue - row.subtrahend;  // modulo 2^32
  if ((count & row.checked) >= row.bound) [[unlikely]] {
    return InputOutOfScale(row, eguLow, eguSpan, count, engResult, quality);
  }
  *engResult = EngineeringOfCount(NearestFloat(ReadCount(row, count)), row.fullScale, eguLow,
                                  eguSpan);
}

// Rounded by +0.5 and truncation (so negative scaled values round toward
// zero), never clamped.
inline void OutputCounts(double fullScale, float eguLow, float eguSpan, float engValue,
                         int32_t* rawResult) {
  *rawResult = TruncateWrapTo32(CountOfEngineering(engValue, fullScale, eguLow, eguSpan) + 0.5);
}

// "15AL" holds the scaled count in a float before rounding, then rounds a
// second time when the float result lies above its truncation. Hosts rely on
// the exact numbers this gives, including below zero, where -2.0 writes 0.
// The result is stored here, so that the caller keeps nothing across the
// call: it then needs no register saved on its common path.
[[gnu::cold, gnu::noinline]] inline void WriteRoundedTwice15AL(float scaled,
                                                              int32_t* rawResult) {
  const int32_t rounded = TruncateWrapTo32(static_cast<double>(scaled) + 0.5);
  const int32_t truncated = TruncateWrapTo32(scaled);
  const double roundedReal = NearestFloat(rounded);
  const float difference = RoundToFloat(roundedReal - NearestFloat(truncated));
  *rawResult = difference > 0.0f ? TruncateWrapTo32(roundedReal + 0.5) : rounded;
}

// From 0 up to 2^24 every count is a float, so the second rounding finds
// the rounded count again (r + 0.5 truncates to r): one rounding is all
// that shows. Below 0, down to -2^24, the difference of the two rounded
// counts is exact and positive exactly when rounding went up (rounded >
// truncated), and the second rounding of such a count, + 0.5 and truncation
// toward zero, gives the count plus one: both roundings are the first one
// and one integer step, in line and without a call, as a host writing below
// the range does so for many values. At +-2^24 and beyond, and for NaN, both
// are made.
inline void Output15AL(double fullScale, float eguLow, float eguSpan, float engValue,
                       int32_t* rawResult) {
  const float scaled = RoundToFloat(CountOfEngineering(engValue, fullScale, eguLow, eguSpan));
  if (scaled >= 0.0f && scaled < 16777216.0f) [[likely]] {
    *rawResult = TruncateWrapTo32(static_cast<double>(scaled) + 0.5);
    return;
  }
  if (scaled > -16777216.0f && scaled < 0.0f) {
    const int64_t rounded = TruncateToInt64(static_cast<double>(scaled) + 0.5);
    const int64_t truncated = TruncateToInt64(scaled);
    const bool roundsUpAgain = rounded > truncated && rounded < 0;
    *rawResult = Low32(rounded + int64_t{roundsUpAgain});
    return;
  }
  WriteRoundedTwice15AL(scaled, rawResult);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_BINARY_H
