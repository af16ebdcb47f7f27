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

#include <string>
#include <utility>
#include <vector>

#include "call.h"
#include "type_facts.h"

namespace kvrsig_tool {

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

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODEL_H
