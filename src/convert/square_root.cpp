// square_root.cpp - "SQR" "SQ12" "SQ15": flow from a differential-pressure
// transmitter, which grows with the square root of the raw share of full
// scale. A quarter of full scale is the middle of the engineering range.
//
// Nothing is tested: every raw word is taken, a negative one reads as NaN,
// and the output squares, so values below eguLow write like those above.
#include <cmath>
#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

// Full scale F, the largest count: "SQR" 4000, "SQ12" 4095, "SQ15" 32767.
constexpr double kFullScale[] = {4000.0, 4095.0, 32767.0};

constexpr double FullScaleOf(SigCondType type) { return kFullScale[type - SIGCOND_SQR]; }

// The linearised count is divided by F once more before the span: the two
// steps are kept apart because each one rounds. The scaled span is held in
// a float before eguLow is added, so the result rounds twice.
template <SigCondType Type>
void InputSquareRoot(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                     uint16_t* /* quality: stays as the entry point marked it, good */) {
  constexpr double fullScale = FullScaleOf(Type);
  const double linearised = std::sqrt(CountToReal(static_cast<int32_t>(rawValue)) / fullScale) *
                            fullScale;
  const float share = RoundToFloat(linearised / fullScale * eguSpan);
  *engResult = RoundToFloat(static_cast<double>(share) + eguLow);
}

// The 0.5 enters before the squaring and only the product is truncated, so
// the top of the range writes F + 1 (4001 under "SQR"); hosts rely on it.
template <SigCondType Type>
void OutputSquareRoot(float eguLow, float eguSpan, float engValue, int32_t* rawResult) {
  constexpr double fullScale = FullScaleOf(Type);
  const double linear = (static_cast<double>(engValue) - eguLow) / eguSpan * fullScale + 0.5;
  const double share = linear / fullScale;
  *rawResult = TruncateToInt32(share * share * fullScale);
}

}  // namespace

KVRSIG_INPUT_ENTRY(InSQR, InputSquareRoot<SIGCOND_SQR>)
KVRSIG_INPUT_ENTRY(InSQ12, InputSquareRoot<SIGCOND_SQ12>)
KVRSIG_INPUT_ENTRY(InSQ15, InputSquareRoot<SIGCOND_SQ15>)
KVRSIG_OUTPUT_ENTRY(OutSQR, OutputSquareRoot<SIGCOND_SQR>)
KVRSIG_OUTPUT_ENTRY(OutSQ12, OutputSquareRoot<SIGCOND_SQ12>)
KVRSIG_OUTPUT_ENTRY(OutSQ15, OutputSquareRoot<SIGCOND_SQ15>)

}  // namespace kvrsig
