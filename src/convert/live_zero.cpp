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

}  // namespace

template <SigCondType Type>
void InputLiveZero(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                   uint16_t* quality) {
  constexpr LiveZeroScale scale = ScaleOf(Type);
  const int32_t raw = static_cast<int32_t>(rawValue);
  if (raw < scale.liveZero || raw > scale.fullScale) {
    SetDeviceFailure(quality);
    return;
  }
  const float count = RoundToFloat((CountToReal(raw) - scale.liveZero) / kLiveSpan);
  if (static_cast<double>(count) > scale.fullScale) {  // only the top "LZ15" word
    SetEguExceededHigh(quality);
    return;
  }
  *engResult = RoundToFloat(static_cast<double>(count) / scale.fullScale * eguSpan + eguLow);
  MarkGood(quality);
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

template void InputLiveZero<SIGCOND_LVZ>(float, float, uint32_t, float*, uint16_t*);
template void InputLiveZero<SIGCOND_LZ12>(float, float, uint32_t, float*, uint16_t*);
template void InputLiveZero<SIGCOND_LZ15>(float, float, uint32_t, float*, uint16_t*);
template void OutputLiveZero<SIGCOND_LVZ>(float, float, float, int32_t*);
template void OutputLiveZero<SIGCOND_LZ12>(float, float, float, int32_t*);
template void OutputLiveZero<SIGCOND_LZ15>(float, float, float, int32_t*);

}  // namespace kvrsig
