// live_zero.cpp - "LVZ" "LZ12" "LZ15": scales whose lowest fifth lies below
// the measuring range, as 0-4 mA does on a 4-20 mA loop.
//
// The live zero Z stands for eguLow and full scale F for eguLow + eguSpan; a
// raw value below Z or above F means the device or its wiring has failed.
#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

struct LiveZeroScale {
  int32_t fullScale;     // F, the largest count
  int32_t liveZero;      // Z = F / 5, rounded down
  double outputAddend;   // Z + 0.5: the live zero and the rounding addend in one
};

//                                F      Z      Z + 0.5
constexpr LiveZeroScale kLiveZero[] = {
    {4000, 800, 800.5},     // "LVZ"
    {4095, 819, 819.5},     // "LZ12"
    {32767, 6553, 6553.5},  // "LZ15"
};

constexpr const LiveZeroScale& ScaleOf(SigCondType type) { return kLiveZero[type - SIGCOND_LVZ]; }

// The share of the raw scale above the live zero. 32767 is no multiple of 5,
// so "LZ15" spans a little more than 0.8 F and its top word scales past F.
constexpr double kLiveSpan = 0.8;
constexpr double kInverseLiveSpan = 1.25;  // exact in binary

template <SigCondType Type>
void InputLiveZero(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                   uint16_t* quality) {
  constexpr LiveZeroScale scale = ScaleOf(Type);
  const int32_t raw = static_cast<int32_t>(rawValue);
  if (raw < scale.liveZero || raw > scale.fullScale) {
    SetDeviceFailure(quality);
    return;
  }
  // The scaled count (r - Z) / 0.8, held in a float. For every accepted word
  // that float is exactly (r - Z) * 1.25, a multiple of 0.25 below 2^16,
  // which the multiplication gives without a second division.
  const float count = RoundToFloat((CountToReal(raw) - scale.liveZero) * kInverseLiveSpan);
  if (static_cast<double>(count) > scale.fullScale) {  // only the top "LZ15" word
    SetEguExceededHigh(quality);
    return;
  }
  // The word stays as the entry point marked it: good.
  *engResult = RoundToFloat(static_cast<double>(count) / scale.fullScale * eguSpan + eguLow);
}

// Nothing is clamped to Z..F and nothing is reported: a value outside the
// range writes a raw value outside it.
template <SigCondType Type>
void OutputLiveZero(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  constexpr LiveZeroScale scale = ScaleOf(Type);
  const int32_t count =
      TruncateToInt32((static_cast<double>(engValue) - eguLow) / eguSpan * scale.fullScale + 0.5);
  *rawResult = TruncateToInt32(static_cast<double>(count) * kLiveSpan + scale.outputAddend);
}

}  // namespace

KVRSIG_INPUT_ENTRY(InLVZ, InputLiveZero<SIGCOND_LVZ>)
KVRSIG_INPUT_ENTRY(InLZ12, InputLiveZero<SIGCOND_LZ12>)
KVRSIG_INPUT_ENTRY(InLZ15, InputLiveZero<SIGCOND_LZ15>)
KVRSIG_OUTPUT_ENTRY(OutLVZ, OutputLiveZero<SIGCOND_LVZ>)
KVRSIG_OUTPUT_ENTRY(OutLZ12, OutputLiveZero<SIGCOND_LZ12>)
KVRSIG_OUTPUT_ENTRY(OutLZ15, OutputLiveZero<SIGCOND_LZ15>)

}  // namespace kvrsig
