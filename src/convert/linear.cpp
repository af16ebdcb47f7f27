// linear.cpp - "Lin": the whole range of a 16- or 32-bit raw word, unsigned
// or signed, mapped linearly onto the engineering range.
//
// The 16-bit scale is 65535, so the largest word lands on exactly eguLow +
// eguSpan; the 32-bit scale is 2^32, so a word r is the fraction r / 2^32 of
// the span. Signed words are moved onto the unsigned range by an offset.
#include <cstdint>

#include "kvrsig.h"
#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

struct LinearFormat {
  float scale;      // full scale of the raw word
  uint32_t offset;  // added (mod 2^32) to a signed word to make it unsigned
};

constexpr LinearFormat kUnsigned16{65535.0f, 0};
constexpr LinearFormat kSigned16{65535.0f, 0x8000u};
constexpr LinearFormat kUnsigned32{4294967296.0f, 0};
constexpr LinearFormat kSigned32{4294967296.0f, 0x80000000u};

constexpr LinearFormat FormatOf(uint32_t rawFormat) {
  const bool is32 = (rawFormat & RAW_32BIT) != 0;
  if ((rawFormat & RAW_SIGNED) != 0) return is32 ? kSigned32 : kSigned16;
  return is32 ? kUnsigned32 : kUnsigned16;
}

// No bits are masked, also for 16-bit words: a host that passes a 16-bit
// word wrongly extended sees it beyond the range rather than folded into it.
void InputLin(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint32_t rawFormat,
              uint16_t*) {
  const LinearFormat format = FormatOf(rawFormat);
  const uint32_t word = rawValue + format.offset;
  *engResult = RoundToFloat(CountToReal(word) / format.scale * eguSpan + eguLow);
}

void OutputLin(float eguLow, float eguSpan, float engValue, uint32_t rawFormat,
               int32_t* rawResult) {
  const LinearFormat format = FormatOf(rawFormat);
  const bool is32 = (rawFormat & RAW_32BIT) != 0;
  const bool isSigned = (rawFormat & RAW_SIGNED) != 0;
  const double scaled = (static_cast<double>(engValue) - eguLow) / eguSpan * format.scale;
  const int64_t count = TruncateToInt64(scaled + 0.5);

  // The top of the engineering range scales to 2^32, one past the largest
  // 32-bit word; writing the largest word keeps the top of the range at the
  // top of the raw scale instead of wrapping it to the bottom.
  constexpr int64_t kTwo32 = int64_t{1} << 32;
  if (is32 && count == kTwo32) {
    *rawResult = isSigned ? INT32_MAX : -1;  // 0x7FFFFFFF or 0xFFFFFFFF
    return;
  }

  const uint32_t word = static_cast<uint32_t>(Low32(count));
  if (!isSigned) {
    *rawResult = static_cast<int32_t>(word);  // 16-bit format too: not reduced
  } else if (is32) {
    *rawResult = static_cast<int32_t>(word + format.offset);
  } else {
    // Back to a signed 16-bit word, sign-extended; the upper 16 bits of the
    // count are discarded.
    *rawResult = static_cast<int16_t>(static_cast<uint16_t>(word + format.offset));
  }
}

}  // namespace

void InLin(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
           uint32_t rawFormat, uint16_t* quality) {
  InputLin(eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}
void OutLin(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
            uint32_t rawFormat, uint16_t*) {
  OutputLin(eguLow, eguSpan, engValue, rawFormat, rawResult);
}

}  // namespace kvrsig
