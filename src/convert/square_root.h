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
#include <iterator>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// The family's types are SIGCOND_SQR to SIGCOND_SQ15; row = type - SQR. A
// row is the full scale F, the largest count.
inline constexpr SigCondType kFirstSquareRootType = SIGCOND_SQR;
inline constexpr double kSquareRootRows[] = {
    4000.0,   // "SQR"
    4095.0,   // "SQ12"
    32767.0,  // "SQ15"
};
static_assert(std::size(kSquareRootRows) == SIGCOND_SQ15 - kFirstSquareRootType + 1);

// The linearised count is divided by F once more before the span: the two
// steps are kept apart because each one rounds. The scaled span is held in
// a float before eguLow is added, so the result rounds twice.
inline void InputSquareRoot(double fullScale, float eguLow, float eguSpan, uint32_t rawValue,
                            float* engResult) {
  const double linearised = std::sqrt(NearestFloat(AsSigned(rawValue)) / fullScale) * fullScale;
  const float share = RoundToFloat(linearised / fullScale * eguSpan);
  *engResult = RoundToFloat(static_cast<double>(share) + eguLow);
}

// The 0.5 enters before the squaring and only the product is truncated, so
// the top of the range writes F + 1 (4001 under "SQR"); hosts rely on it.
inline void OutputSquareRoot(double fullScale, float eguLow, float eguSpan, float engValue,
                             int32_t* rawResult) {
  const double linear = CountOfEngineering(engValue, fullScale, eguLow, eguSpan) + 0.5;
  const double share = linear / fullScale;
  *rawResult = TruncateWrapTo32(share * share * fullScale);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_SQUARE_ROOT_H
