// bcd.cpp - "3BCD" and "4BCD": packed binary-coded decimal, one digit per
// nibble, least significant digit in bits 0-3.
//
// The scale is the largest number the digits hold (999, 9999), so all nines
// is exactly eguLow + eguSpan. Reading, a nibble of 0xA-0xF means the sensor
// delivered garbage; writing, the value is rounded and limited to the digits.
#include <cstdint>
#include <limits>

#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

struct BcdScale {
  uint16_t digits;
  float scale;      // largest decimal value: 999 or 9999
  double overflow;  // first rounded sum that no longer fits: 1000 or 10000
};

//                          digits  scale    overflow
constexpr BcdScale k3Bcd{3, 999.0f, 1000.0};    // "3BCD"
constexpr BcdScale k4Bcd{4, 9999.0f, 10000.0};  // "4BCD"

constexpr int32_t kDigitWeights[] = {1, 10, 100, 1000};

// Adds digit x weight to the accumulator when the low 4 bits of group are a
// decimal digit. Returns 1, or 0 with the accumulator untouched for 0xA..0xF.
int AddBCDDigit(uint16_t* accumulator, uint32_t group, int32_t weight) {
  const uint32_t digit = group & 0xFu;
  if (digit > 9) return 0;
  *accumulator = static_cast<uint16_t>(*accumulator + digit * static_cast<uint32_t>(weight));
  return 1;
}

// Rewrites the low 16 bits of *word as digitCount (3 or 4) packed BCD digits
// of their own value, that value taken modulo 1000 or 10000 as the digits
// hold it; the upper 16 bits stay as they are.
void PackBCD(int32_t* word, uint16_t digitCount) {
  const uint32_t value = static_cast<uint32_t>(*word) & 0xFFFFu;
  const uint32_t upper = static_cast<uint32_t>(*word) & 0xFFFF0000u;
  const uint32_t number = digitCount == 4 ? value % 10000u : value % 1000u;
  // Hundreds and the rest, 0..99 each, in one 16-bit lane each; a lane x
  // becomes the two digits 16 (x / 10) + x % 10 = x + 6 (x / 10), with
  // x / 10 = (x * 103) >> 10 for every x up to 178. The low lane's product
  // stays below 2^16, so the two lanes never mix.
  const uint32_t hundreds = number / 100u;
  const uint32_t lanes = (hundreds << 16) | (number - 100u * hundreds);
  const uint32_t tens = ((lanes * 103u) >> 10) & 0x000F000Fu;
  const uint32_t digits = lanes + 6u * tens;  // BCD bytes at bits 0-7 and 16-23
  *word = static_cast<int32_t>(upper | (digits & 0xFFu) | ((digits >> 8) & 0xFF00u));
}

void InputBcd(const BcdScale& bcd, float eguLow, float eguSpan, uint32_t rawValue,
              float* engResult, uint16_t* quality) {
  // Bits above the digits are never looked at: they may hold anything.
  uint16_t number = 0;
  for (uint16_t k = 0; k < bcd.digits; ++k) {
    if (AddBCDDigit(&number, rawValue >> (4 * k), kDigitWeights[k]) == 0) {
      SetSensorFailure(quality);
      return;
    }
  }
  *engResult = RoundToFloat(CountToReal(uint32_t{number}) / bcd.scale * eguSpan + eguLow);
}

void OutputBcd(const BcdScale& bcd, float eguLow, float eguSpan, float engValue,
               int32_t* rawResult) {
  const double sum = (static_cast<double>(engValue) - eguLow) / eguSpan * bcd.scale + 0.5;
  int32_t number;
  if (sum >= bcd.overflow && sum < std::numeric_limits<double>::infinity()) {
    number = static_cast<int32_t>(bcd.scale);  // limited to all nines, however large
  } else {
    // Below zero the digits cannot show the value either: limited to 0 so
    // that packing always receives 0..999 (0..9999). NaN and infinities
    // truncate to 0 as everywhere else.
    const int64_t count = TruncateToInt64(sum);
    number = count < 0 ? 0 : Low32(count);
  }
  *rawResult = number;
  PackBCD(rawResult, bcd.digits);
}

void Input3BCD(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  InputBcd(k3Bcd, eguLow, eguSpan, rawValue, engResult, quality);
}
void Input4BCD(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  InputBcd(k4Bcd, eguLow, eguSpan, rawValue, engResult, quality);
}
void Output3BCD(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  OutputBcd(k3Bcd, eguLow, eguSpan, engValue, rawResult);
}
void Output4BCD(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  OutputBcd(k4Bcd, eguLow, eguSpan, engValue, rawResult);
}

}  // namespace

KVRSIG_INPUT_ENTRY(In3BCD, Input3BCD)
KVRSIG_INPUT_ENTRY(In4BCD, Input4BCD)
KVRSIG_OUTPUT_ENTRY(Out3BCD, Output3BCD)
KVRSIG_OUTPUT_ENTRY(Out4BCD, Output4BCD)

}  // namespace kvrsig
