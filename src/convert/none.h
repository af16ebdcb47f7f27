// none.h - "None": no scaling at all. The range is not looked at.
#ifndef KVRSIG_CONVERT_NONE_H
#define KVRSIG_CONVERT_NONE_H

#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// Reading: the whole word as a signed or unsigned count, nearest float.
inline void InputNone(uint32_t rawValue, float* engResult, uint32_t rawFormat) {
  *engResult = (rawFormat & RAW_SIGNED) != 0 ? RoundToFloat(NearestFloat(AsSigned(rawValue)))
                                             : RoundToFloat(NearestFloat(rawValue));
}

// Writing: truncation toward zero, no scaling, no rounding addend.
inline void OutputNone(float engValue, int32_t* rawResult) {
  *rawResult = TruncateWrapTo32(engValue);
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_NONE_H
