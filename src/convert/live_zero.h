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
  uint32_t inScale;     // the first count r - Z that is not read as a value (below)
};

// The share of the raw scale above the live zero. 32767 is no multiple of 5,
// so "LZ15" spans a little more than 0.8 F and its top word scales past F.
inline constexpr double kLiveSpan = 0.8;
inline constexpr double kInverseLiveSpan = 1.25;  // exact in binary

// A word r is read as the count r - Z taken modulo 2^32: every word below
// the live zero wraps far above the scale, so one unsigned compare finds a
// word beyond either end. The counts below `inScale` are the words read as
// values: within Z..F, and scaled (× 1.25) to at most F. The scaled count
// (r - Z) / 0.8 is held in a float; for every such word that float is
// exactly (r - Z) × 1.25, a multiple of 0.25 below 2^16, which the
// multiplication gives in double without a second division or a rounding.
constexpr uint32_t FirstCountNotRead(int32_t liveZero, int32_t fullScale) {
  uint32_t count = 0;
  while (count <= static_cast<uint32_t>(fullScale - liveZero) &&
         count * kInverseLiveSpan <= fullScale)
    ++count;
  return count;
}

// The family's types are SIGCOND_LVZ to SIGCOND_LZ15; row = type - LVZ.
inline constexpr SigCondType kFirstLiveZeroType = SIGCOND_LVZ;
//                                  Z      F      Z + 0.5  inScale
inline constexpr LiveZeroRow kLiveZeroRows[] = {
    {800, 4000, 800.5, 3201},      // "LVZ": 4000 is exactly 3200 × 1.25
    {819, 4095, 819.5, 3277},      // "LZ12": 4095 is exactly 3276 × 1.25
    {6553, 32767, 6553.5, 26214},  // "LZ15": 32767 reads as 32767.5, above F
};
static_assert(std::size(kLiveZeroRows) == SIGCOND_LZ15 - kFirstLiveZeroType + 1);

constexpr bool LiveZeroRowsConsistent() {
  for (const LiveZeroRow& row : kLiveZeroRows) {
    if (row.outputAddend != row.liveZero + 0.5 || row.liveZero != row.fullScale / 5 ||
        row.inScale != FirstCountNotRead(row.liveZero, row.fullScale))
      return false;
  }
  return true;
}
static_assert(LiveZeroRowsConsistent());

// Where F is a multiple of 5 ("LVZ", "LZ12"), (r - Z) × 1.25 divided by F is
// the quotient (r - Z) divided by 0.8 F, an integer: the same real quotient,
// which an IEEE division rounds the same way. Those two types need no
// multiplication, and the entry point reads them as counts of full scale
// 0.8 F; "LZ15" (32767 = 5 × 6553.4) keeps it.
constexpr bool ScalesWithoutMultiplication(const LiveZeroRow& row) {
  return row.fullScale % 5 == 0;
}
constexpr double CountFullScale(const LiveZeroRow& row) { return row.fullScale / 5 * 4; }
static_assert(ScalesWithoutMultiplication(kLiveZeroRows[0]) &&
              ScalesWithoutMultiplication(kLiveZeroRows[1]) &&
              !ScalesWithoutMultiplication(kLiveZeroRows[2]));

// A count at or above `inScale`: a word within Z..F that scales above F
// exceeds the range (the result untouched), any other is the failure of the
// device or its wiring. Without a branch: a failing loop may deliver either
// from one word to the next.
inline void LiveZeroNotRead(const LiveZeroRow& row, uint32_t count, uint16_t* quality) {
  const bool withinRaw = count <= static_cast<uint32_t>(row.fullScale - row.liveZero);
  const uint16_t status =
      withinRaw ? KVRSIG_QUALITY_EGU_EXCEEDED_HIGH : KVRSIG_QUALITY_DEVICE_FAILURE;
  *quality = WithStatus(*quality, status, false);
}

inline void InputLiveZero(const LiveZeroRow& row, float eguLow, float eguSpan,
                          uint32_t rawValue, float* engResult, uint16_t* quality) {
  const uint32_t count = rawValue - static_cast<uint32_t>(row.liveZero);  // modulo 2^32
  if (count >= row.inScale) [[unlikely]] return LiveZeroNotRead(row, count, quality);
  // The word stays as the entry point marked it: good.
  *engResult = EngineeringOfCount(NearestFloat(count) * kInverseLiveSpan, row.fullScale, eguLow,
                                  eguSpan);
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
