// model.h - a second, independent working of every conversion, step by step.
//
// The tool does not trust the library to describe itself. For `explain` it
// works each conversion out again from the documented numeric rules - the raw
// word read signed or unsigned, the mask or limit, each double operation
// rounded on its own, each rounding to float32, the +0.5 and the truncation -
// writing every step down, and then compares its bits with what the library
// returned for the same call.
//
// Why a second working rather than the library's own steps recorded (a step
// recorder compiled into the family routines of src/convert would print them
// with no second copy of the rules): such a record can only ever agree with
// the library that made it. `explain` is run against the library the tool
// runs with, on the target it runs on; a working of its own is what lets it
// report a build, a compiler or a target that rounds differently from the
// documented rules (exit status 1) instead of describing that rounding as
// correct. The price is that a change to a numeric rule is made here as well
// as in src/convert. tests/cli/model_test.cpp sweeps every type and
// direction through both, so a change made in one place alone fails the
// tests.
#ifndef KVRSIG_TOOL_MODEL_H
#define KVRSIG_TOOL_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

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

// The numbered steps of one worked conversion.
class Trace {
 public:
  void Step(std::string text) { steps_.push_back(std::move(text)); }
  const std::vector<std::string>& Steps() const { return steps_; }

 private:
  std::vector<std::string> steps_;
};

// The conversion worked out by the tool itself; `trace` may be null.
Result Model(const Call& call, Trace* trace);

// The same call made through the library's exported entry point. The result
// location is filled with two different sentinels in two calls, so "not
// written" is seen, not assumed.
Result Library(const Call& call);

// Same bits, same quality, written on the same paths. Any NaN result matches
// any other NaN: sign and payload of a NaN differ between CPUs and compilers.
bool Agree(Direction direction, const Result& model, const Result& library);

// The family facts of a type, for `show` and for the model.
enum class Family { kNone, kBinary, kLinear, kBcd, kLiveZero, kSquareRoot };
enum class InputCheck { kNone, kMask, kAlarm, kBit15, kClamp };

struct TypeFacts {
  Family family;
  const char* familyName;
  double fullScale;   // N, F or the BCD scale; 0 where the format decides ("None", "Lin")
  InputCheck check;   // what the input does with the raw word
  uint32_t mask;      // the count mask (kMask) or the tested bits (kAlarm, kBit15)
  bool readsSigned;   // the count is the raw word read as a signed 32-bit integer
  double liveZero;    // Z, live-zero types only
  unsigned digits;    // BCD types only
};

// Types 0 to 20; nullptr above.
const TypeFacts* Facts(uint32_t type);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODEL_H
