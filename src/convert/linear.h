// linear.h - "Lin": the whole range of a 16- or 32-bit raw word, unsigned or
// signed, mapped linearly onto the engineering range.
//
// The 16-bit scale is 65535, so the largest word lands on exactly eguLow +
// eguSpan; the 32-bit scale is 2^32, so a word r is the fraction r / 2^32 of
// the span. Signed words are moved onto the unsigned range by an offset.
#ifndef KVRSIG_CONVERT_LINEAR_H
#define KVRSIG_CONVERT_LINEAR_H

#include <cstdint>
#include <iterator>
#include <limits>

#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {

// A row fills 32 bytes, so that the format reaches it with one shift.
struct alignas(32) LinearFormat {
  double scale;          // full scale of the raw word: 65535 or 2^32
  uint32_t offset;       // added (mod 2^32) to a signed word to make it unsigned
  uint32_t extendShift;  // 16 for a signed 16-bit word, which comes back sign-extended
  int64_t topCount;      // the rounded count that would wrap to the bottom word
};

// 2^32, one past the largest 32-bit word: the top of the engineering range.
// A 16-bit format never wraps so (no truncated count is INT64_MAX).
inline constexpr int64_t kTwo32 = int64_t{1} << 32;
inline constexpr int64_t kNoTop = std::numeric_limits<int64_t>::max();

// Indexed by the two format bits, RAW_SIGNED and RAW_32BIT; no other bit of
// the format word is looked at.
inline constexpr LinearFormat kLinearFormats[] = {
    {65535.0, 0, 0, kNoTop},                // unsigned 16-bit
    {4294967296.0, 0, 0, kTwo32},           // unsigned 32-bit (RAW_32BIT)
    {65535.0, 0x8000u, 16, kNoTop},         // signed 16-bit (RAW_SIGNED)
    {4294967296.0, 0x80000000u, 0, kTwo32}, // signed 32-bit
};
static_assert(RAW_SIGNED >> 30 == 2 && RAW_32BIT >> 30 == 1);

static_assert(std::size(kLinearFormats) == 4, "one row for each value of the two format bits");

inline const LinearFormat& FormatOf(uint32_t rawFormat) { return kLinearFormats[rawFormat >> 30]; }

// No bits are masked, also for 16-bit words: a host that passes a 16-bit
// word wrongly extended sees it beyond the range rather than folded into it.
inline void InputLin(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                     uint32_t rawFormat) {
  const LinearFormat& format = FormatOf(rawFormat);
  const uint32_t word = rawValue + format.offset;
  *engResult = EngineeringOfCount(NearestFloat(word), format.scale, eguLow, eguSpan);
}

inline void OutputLin(float eguLow, float eguSpan, float engValue, uint32_t rawFormat,
                      int32_t* rawResult) {
  const LinearFormat& format = FormatOf(rawFormat);
  const int64_t count =
      TruncateToInt64(CountOfEngineering(engValue, format.scale, eguLow, eguSpan) + 0.5);
  uint32_t word = LowWord(count) + format.offset;
  // The top of the range scales to 2^32, whose low 32 bits are the bottom
  // word; the largest word (0xFFFFFFFF, or 0x7FFFFFFF signed) keeps it at
  // the top of the raw scale. An unsigned 16-bit count is not reduced; a
  // signed one loses its upper 16 bits and comes back sign-extended.
  if (count == format.topCount) [[unlikely]] word -= 1;
  *rawResult = AsSigned(word << format.extendShift) >> format.extendShift;
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_LINEAR_H
