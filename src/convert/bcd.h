// bcd.h - "3BCD" and "4BCD": packed binary-coded decimal, one digit per
// nibble, least significant digit in bits 0-3.
//
// The scale is the largest number the digits hold (999, 9999), so all nines
// is exactly eguLow + eguSpan. Reading, a nibble of 0xA-0xF means the sensor
// delivered garbage; writing, the value is rounded and limited to the digits.
#ifndef KVRSIG_CONVERT_BCD_H
#define KVRSIG_CONVERT_BCD_H

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

struct BcdRow {
  uint32_t digitBits;  // the nibbles that hold the digits
  uint32_t allNines;   // the largest number the digits hold: 999 or 9999
  double scale;        // the same, as the full scale
  double overflow;     // first rounded sum that no longer fits: 1000 or 10000
};

// The family's types are SIGCOND_3BCD and SIGCOND_4BCD; row = type - 3BCD.
inline constexpr SigCondType kFirstBcdType = SIGCOND_3BCD;
//                                  digitBits  allNines  scale    overflow
inline constexpr BcdRow kBcdRows[] = {
    {0x0FFFu, 999, 999.0, 1000.0},     // "3BCD"
    {0xFFFFu, 9999, 9999.0, 10000.0},  // "4BCD"
};
static_assert(std::size(kBcdRows) == SIGCOND_4BCD - kFirstBcdType + 1);

// True when a nibble of `word` is 0xA..0xF. Adding 6 to every nibble carries
// out of exactly those nibbles (a digit gives at most 9 + 6 = 15); a carry
// into a nibble that holds a digit can only follow a carry out of the one
// below it. So the carries, which land at bits 4, 8, 12 and 16 of the sum,
// are all clear exactly when all four nibbles are digits.
constexpr bool HasNonDigit(uint32_t word) {
  return (((word + 0x6666u) ^ word ^ 0x6666u) & 0x11110u) != 0;
}

// The number that four decimal digits spell. A byte of two digits, 16 t + u,
// becomes 10 t + u by taking 6 t away; then the two bytes, 256 h + l, become
// 100 h + l by taking 156 h away. No step borrows across a byte.
constexpr uint32_t DecimalValue(uint32_t word) {
  const uint32_t pairs = word - 6u * ((word >> 4) & 0x0F0Fu);
  return pairs - 156u * (pairs >> 8);
}

// The two packed digits of every number from 0 to 99: 16 (x / 10) + x % 10.
inline constexpr auto kPackedPairs = [] {
  std::array<uint8_t, 100> pairs{};
  for (uint32_t x = 0; x < 100; ++x) pairs[x] = static_cast<uint8_t>(16 * (x / 10) + x % 10);
  return pairs;
}();

// The packed digits of a number from 0 to 9999: hundreds, then the rest.
constexpr uint32_t PackedDigits(uint32_t number) {
  const uint32_t hundreds = number / 100u;
  return (uint32_t{kPackedPairs[hundreds]} << 8) | kPackedPairs[number - 100u * hundreds];
}

// Each byte of packed digits as the number it spells, in double: 10 t + u
// for the low byte, 100 (10 t + u) for the high one. A byte with a nibble
// that is no digit reads as kNoDigits instead, so much larger than any
// number of four digits that the sum of the two is above the scale exactly
// when a nibble is no digit, and one compare finds it. A number read so is
// the nearest float of the decimal value, as the count enters every other
// conversion: all of 0..9999 are exact.
inline constexpr double kNoDigits = 1e9;
struct BcdBytes {
  double low[256];
  double high[256];
};
inline constexpr BcdBytes kBcdBytes = [] {
  BcdBytes bytes{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    const uint32_t tens = byte >> 4, units = byte & 0xFu;
    const bool digits = tens <= 9 && units <= 9;
    bytes.low[byte] = digits ? 10.0 * tens + units : kNoDigits;
    bytes.high[byte] = digits ? 100.0 * (10.0 * tens + units) : kNoDigits;
  }
  return bytes;
}();

inline double NumberOfBcd(uint32_t word) {  // the four low nibbles
  return kBcdBytes.low[word & 0xFFu] + kBcdBytes.high[(word >> 8) & 0xFFu];
}

// The tables agree with the digit check and the decoding over every word.
constexpr bool BcdBytesExact() {
  for (uint32_t word = 0; word <= 0xFFFFu; ++word) {
    const double number = kBcdBytes.low[word & 0xFFu] + kBcdBytes.high[word >> 8];
    if (HasNonDigit(word) ? !(number > 9999.0) : number != DecimalValue(word)) return false;
  }
  return true;
}
static_assert(BcdBytesExact());

// One branch, for the word that is no number: without it (the result stored
// through a pointer chosen by the check) a sound BCD input took 15 to 23 %
// longer, and a device sends garbage rarely.
inline void InputBcd(const BcdRow& bcd, float eguLow, float eguSpan, uint32_t rawValue,
                     float* engResult, uint16_t* quality) {
  // Bits above the digits are never looked at: they may hold anything.
  const double number = NumberOfBcd(rawValue & bcd.digitBits);
  if (number > bcd.scale) [[unlikely]] {
    SetSensorFailure(quality);
    return;
  }
  *engResult = EngineeringOfCount(number, bcd.scale, eguLow, eguSpan);
}

// A rounded sum the digits cannot show: all nines when it is too large,
// however large, and 0 below zero, for NaN and for the infinities, which
// truncate to 0 as everywhere else. Out of line, behind one branch: limited
// without a branch (an infinity made NaN by adding sum - sum, then MAXSD
// with 0 and MINSD with all nines) the BCD outputs took 5 to 6 % longer on a
// sound host and 3 % out of range on an AMD EPYC of family 26, where the
// branch had cost 8 to 11 % on one of family 25.
[[gnu::cold, gnu::noinline]] inline void OutputLimitedBcd(const BcdRow& bcd, double sum,
                                                          int32_t* rawResult) {
  const bool allNines = sum >= bcd.overflow && sum < std::numeric_limits<double>::infinity();
  *rawResult = AsSigned(PackedDigits(allNines ? bcd.allNines : 0u));
}

// The number is limited to what the digits hold before it is packed, so the
// packing always receives 0..999 (0..9999) and the upper 16 bits are 0.
inline void OutputBcd(const BcdRow& bcd, float eguLow, float eguSpan, float engValue,
                      int32_t* rawResult) {
  const double sum = CountOfEngineering(engValue, bcd.scale, eguLow, eguSpan) + 0.5;
  if (!(sum >= 0.0 && sum < bcd.overflow)) [[unlikely]] {
    return OutputLimitedBcd(bcd, sum, rawResult);
  }
  // 0 <= sum < 10000: the truncation is in range and not negative.
  const uint32_t number = LowWord(TruncateToInt64(sum));
  *rawResult = AsSigned(PackedDigits(number));
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_BCD_H
