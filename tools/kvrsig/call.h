// call.h - one conversion call as a host makes it, and the adapter that
// makes it through the library's exported entry points.
#ifndef KVRSIG_TOOL_CALL_H
#define KVRSIG_TOOL_CALL_H

#include <cstdint>

namespace kvrsig_tool {

enum class Direction { kIn, kOut };

// One conversion call, as the host makes it.
struct Call {
  Direction direction = Direction::kIn;
  uint32_t type = 0;
  float eguLow = 0.0f;
  float eguSpan = 100.0f;
  uint32_t raw = 0;      // the raw word (input direction)
  float eng = 0.0f;      // the engineering value (output direction)
  uint32_t rawFormat = 0;
  uint16_t quality = 0;  // the word passed in
};

// What the call left behind: the result bits (float bits in, the 32-bit word
// out) only when the result location was written, and the quality word.
struct Result {
  bool written = false;
  uint32_t bits = 0;
  uint16_t quality = 0;
};

// The call made through the library's exported entry point. The result
// location is filled with two different sentinels in two calls, so "not
// written" is seen, not assumed.
Result Library(const Call& call);

// Same bits, same quality, written on the same paths. Any NaN result matches
// any other NaN: sign and payload of a NaN differ between CPUs and compilers.
bool Agree(Direction direction, const Result& model, const Result& library);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_CALL_H
