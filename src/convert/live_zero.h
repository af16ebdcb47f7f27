// live_zero.h - "LVZ" "LZ12" "LZ15": scales whose lowest fifth lies below the
// measuring range, as 0-4 mA does on a 4-20 mA loop.
//
// The live zero Z stands for eguLow and full scale F for eguLow + eguSpan; a
// raw value below Z or above F means the device or its wiring has failed.
#ifndef KVRSIG_CONVERT_LIVE_ZERO_H
#define KVRSIG_CONVERT_LIVE_ZERO_H

#include <cstdint>
#include <iterator>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

struct LiveZeroRow {
  int32_t liveZero;     // Z = F / 5, rounded down
  int32_t fullScale;    // F, the largest count
  double outputAddend;  // Z + 0.5: the live zero and the rounding addend in one
};

// The family's types are SIGCOND_LVZ to SIGCOND_LZ15; row = type - LVZ.
inline constexpr SigCondType kFirstLiveZeroType = SIGCOND_LVZ;
//                                  Z      F      Z + 0.5
inline constexpr LiveZeroRow kLiveZeroRows[] = {
    {800, 4000, 800.5},     // "LVZ"
    {819, 4095, 819.5},     // "LZ12"
    {6553, 32767, 6553.5},  // "LZ15"
};
static_assert(std::size(kLiveZeroRows) == SIGCOND_LZ15 - kFirstLiveZeroType + 1);

// The share of the raw scale above the live zero. 32767 is no multiple of 5,
// so "LZ15" spans a little more than 0.8 F and its top word scales past F.
inline constexpr double kLiveSpan = 0.8;
inline constexpr double kInverseLiveSpan = 1.25;  // exact in binary

inline void InputLiveZero(const LiveZeroRow& row, float eguLow, float eguSpan,
                          uint32_t rawValue, float* engResult, uint16_t* quality) {
  const int32_t raw = AsSigned(rawValue);
  if (raw < row.liveZero || raw > row.fullScale) [[unlikely]] {
    SetDeviceFailure(quality);
    return;
  }
  // The scaled count (r - Z) / 0.8, held in a float. For every accepted word
  // that float is exactly (r - Z) * 1.25, a multiple of 0.25 below 2^16,
  // which the multiplication gives without a second division.
  const float count = RoundToFloat((NearestFloat(raw) - row.liveZero) * kInverseLiveSpan);
  const double fullScale = row.fullScale;
  if (count > fullScale) [[unlikely]] {  // the top "LZ15" word
    SetEguExceededHigh(quality);
    return;
  }
  // The word stays as the entry point marked it: good.
  *engResult = EngineeringOfCount(count, fullScale, eguLow, eguSpan);
}

// Nothing is clamped to Z..F and nothing is reported: a value outside the
// range writes a raw value outside it.
inline void OutputLiveZero(const LiveZeroRow& row, float eguLow, float eguSpan, float engValue,
                           int32_t* rawResult) {
  const int32_t count =
      TruncateWrapTo32(CountOfEngineering(engValue, row.fullScale, eguLow, eguSpan) + 0.5);
  *rawResult = TruncateWrapTo32(count * kLiveSpan + row.outputAddend);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_LIVE_ZERO_H
