// binary.cpp - plain binary counts: "12BN" "12AL" "15BN" "15AL" "13BN" "13AL"
// "8BN" "8AL" "REG" "15RN" "12CL".
//
// Count 0 is eguLow and the full-scale count N is eguLow + eguSpan. N is the
// largest count of the scale (4095, not 4096), so the top raw value lands on
// exactly the top of the engineering range. The types differ only in what the
// input does with a word outside 0..N: mask it ("BN"), scale it and flag the
// quality ("AL"), refuse it ("15RN"), clamp it ("12CL") or take it ("REG").
#include <cstdint>

#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

// Full-scale counts, exact in double.
constexpr double k8Bit = 255.0;
constexpr double k12Bit = 4095.0;
constexpr double k13Bit = 8191.0;
constexpr double k15Bit = 32767.0;
constexpr double kRegister = 9999.0;  // "REG": a 0 - 9999 register

// Count to engineering value: count / N * span + low, rounded to float once.
template <typename Count>
void ScaleCount(Count count, double fullScale, float eguLow, float eguSpan, float* engResult) {
  *engResult = RoundToFloat(CountToReal(count) / fullScale * eguSpan + eguLow);
}

// Engineering value to count, rounded by +0.5 and truncation (so negative
// scaled values round toward zero), never clamped.
double ScaledCount(double fullScale, float eguLow, float eguSpan, float engValue) {
  return (static_cast<double>(engValue) - eguLow) / eguSpan * fullScale;
}
void ScaleToCount(double fullScale, float eguLow, float eguSpan, float engValue,
                  int32_t* rawResult) {
  *rawResult = TruncateToInt32(ScaledCount(fullScale, eguLow, eguSpan, engValue) + 0.5);
}

// "BN": bits above the scale are discarded, so every word is a count 0..N.
void InputMasked(uint32_t mask, double fullScale, float eguLow, float eguSpan, uint32_t rawValue,
                 float* engResult) {
  ScaleCount(rawValue & mask, fullScale, eguLow, eguSpan, engResult);
}

// "AL": a word with any bit above the scale is flagged, and still scaled whole.
template <typename Count>
void InputAlarmed(uint32_t outOfScale, double fullScale, float eguLow, float eguSpan,
                  uint32_t rawValue, float* engResult, uint16_t* quality) {
  if ((rawValue & outOfScale) != 0) SetEguExceededHigh(quality);
  ScaleCount(static_cast<Count>(rawValue), fullScale, eguLow, eguSpan, engResult);
}

void Input12BN(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  InputMasked(0xFFFu, k12Bit, eguLow, eguSpan, rawValue, engResult);
}
void Input13BN(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  InputMasked(0x1FFFu, k13Bit, eguLow, eguSpan, rawValue, engResult);
}
void Input15BN(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  InputMasked(0x7FFFu, k15Bit, eguLow, eguSpan, rawValue, engResult);
}
void Input8BN(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  InputMasked(0xFFu, k8Bit, eguLow, eguSpan, rawValue, engResult);
}

// "12AL" reads a flagged word as signed, so raw -1 is one count below eguLow;
// the other alarming types read it unsigned, as 4294967296 / N spans up.
void Input12AL(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  InputAlarmed<int32_t>(0xFFFFF000u, k12Bit, eguLow, eguSpan, rawValue, engResult, quality);
}
void Input13AL(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  InputAlarmed<uint32_t>(0xFFFFE000u, k13Bit, eguLow, eguSpan, rawValue, engResult, quality);
}
void Input15AL(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  InputAlarmed<uint32_t>(0xFFFF8000u, k15Bit, eguLow, eguSpan, rawValue, engResult, quality);
}
void Input8AL(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
              uint16_t* quality) {
  InputAlarmed<uint32_t>(0xFFFFFF00u, k8Bit, eguLow, eguSpan, rawValue, engResult, quality);
}

void InputREG(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  ScaleCount(rawValue, kRegister, eguLow, eguSpan, engResult);
}

// Bit 15 alone is the device's fault bit; higher bits are part of the count.
void Input15RN(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint16_t* quality) {
  if ((rawValue & 0x8000u) != 0) {
    SetDeviceFailure(quality);
    return;
  }
  ScaleCount(rawValue, k15Bit, eguLow, eguSpan, engResult);
}

// Clamped silently to 0..4095, compared as signed: every negative word is 0.
void Input12CL(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint16_t*) {
  const int32_t count = static_cast<int32_t>(rawValue);
  ScaleCount(count < 0 ? 0 : count > 4095 ? 4095 : count, k12Bit, eguLow, eguSpan, engResult);
}

void Output12BN(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  ScaleToCount(k12Bit, eguLow, eguSpan, engValue, rawResult);
}
void Output13BN(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  ScaleToCount(k13Bit, eguLow, eguSpan, engValue, rawResult);
}
void Output15BN(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  ScaleToCount(k15Bit, eguLow, eguSpan, engValue, rawResult);
}
void Output15RN(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  Output15BN(eguLow, eguSpan, engValue, rawResult);
}
// "12CL" clamps only when reading; it writes as "12BN" does.
void Output12CL(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  Output12BN(eguLow, eguSpan, engValue, rawResult);
}
void Output8BN(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  ScaleToCount(k8Bit, eguLow, eguSpan, engValue, rawResult);
}
void OutputREG(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  ScaleToCount(kRegister, eguLow, eguSpan, engValue, rawResult);
}

// "15AL" holds the scaled count in a float before rounding, then rounds a
// second time when the float result lies above its truncation. Hosts rely on
// the exact numbers this gives, including below zero, where -2.0 writes 0.
void Output15AL(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  const float scaled = RoundToFloat(ScaledCount(k15Bit, eguLow, eguSpan, engValue));
  const int32_t rounded = TruncateToInt32(static_cast<double>(scaled) + 0.5);
  const int32_t truncated = TruncateToInt32(scaled);
  const double roundedReal = CountToReal(rounded);
  const float difference = RoundToFloat(roundedReal - CountToReal(truncated));
  const int32_t again = TruncateToInt32(roundedReal + 0.5);
  // Both candidates are at hand and one is picked without a branch: the
  // difference is positive for about every second value, which a branch
  // would guess wrong as often.
  const uint32_t pick = 0u - static_cast<uint32_t>(difference > 0.0f);  // all ones or zero
  *rawResult = static_cast<int32_t>((static_cast<uint32_t>(again) & pick) |
                                    (static_cast<uint32_t>(rounded) & ~pick));
}

}  // namespace

KVRSIG_INPUT_ENTRY(In12BN, Input12BN)
KVRSIG_INPUT_ENTRY(In12AL, Input12AL)
KVRSIG_INPUT_ENTRY(In15BN, Input15BN)
KVRSIG_INPUT_ENTRY(In15AL, Input15AL)
KVRSIG_INPUT_ENTRY(In13BN, Input13BN)
KVRSIG_INPUT_ENTRY(In13AL, Input13AL)
KVRSIG_INPUT_ENTRY(In8BN, Input8BN)
KVRSIG_INPUT_ENTRY(In8AL, Input8AL)
KVRSIG_INPUT_ENTRY(InREG, InputREG)
KVRSIG_INPUT_ENTRY(In15RN, Input15RN)
KVRSIG_INPUT_ENTRY(In12CL, Input12CL)
KVRSIG_OUTPUT_ENTRY(Out12BN, Output12BN)
KVRSIG_OUTPUT_ENTRY(Out15BN, Output15BN)
KVRSIG_OUTPUT_ENTRY(Out15AL, Output15AL)
KVRSIG_OUTPUT_ENTRY(Out13BN, Output13BN)
KVRSIG_OUTPUT_ENTRY(Out8BN, Output8BN)
KVRSIG_OUTPUT_ENTRY(OutREG, OutputREG)
KVRSIG_OUTPUT_ENTRY(Out15RN, Output15RN)
KVRSIG_OUTPUT_ENTRY(Out12CL, Output12CL)

}  // namespace kvrsig
