// square_root.h - "SQR" "SQ12" "SQ15": flow from a differential-pressure
// transmitter, which grows with the square root of the raw share of full
// scale. A quarter of full scale is the middle of the engineering range.
//
// Nothing is tested: every raw word is taken, a negative one reads as NaN,
// and the output squares, so values below eguLow write like those above.
#ifndef KVRSIG_CONVERT_SQUARE_ROOT_H
#define KVRSIG_CONVERT_SQUARE_ROOT_H

#include <cmath>
#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// Full scale F, the largest count: "SQR" 4000, "SQ12" 4095, "SQ15" 32767.
inline constexpr double kSquareRootScale[] = {4000.0, 4095.0, 32767.0};

constexpr double SquareRootScaleOf(SigCondType type) {
  return kSquareRootScale[type - SIGCOND_SQR];
}

// The linearised count is divided by F once more before the span: the two
// steps are kept apart because each one rounds. The scaled span is held in
// a float before eguLow is added, so the result rounds twice.
inline void InputSquareRoot(double fullScale, float eguLow, float eguSpan, uint32_t rawValue,
                            float* engResult) {
  const double linearised =
      std::sqrt(CountToReal(static_cast<int32_t>(rawValue)) / fullScale) * fullScale;
  const float share = RoundToFloat(linearised / fullScale * eguSpan);
  *engResult = RoundToFloat(static_cast<double>(share) + eguLow);
}

// The 0.5 enters before the squaring and only the product is truncated, so
// the top of the range writes F + 1 (4001 under "SQR"); hosts rely on it.
inline void OutputSquareRoot(double fullScale, float eguLow, float eguSpan, float engValue,
                             int32_t* rawResult) {
  const double linear = (static_cast<double>(engValue) - eguLow) / eguSpan * fullScale + 0.5;
  const double share = linear / fullScale;
  *rawResult = TruncateToInt32(share * share * fullScale);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_SQUARE_ROOT_H
