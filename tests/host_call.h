// host_call.h - one conversion made the way every test makes it: twice,
// over two different sentinels in the result location, through the linked
// library (InputSigCond32, OutputSigCond32) or a loaded one
// (host_library.h) alike. It is the one way the tests tell "not written"
// from a result. Header only, nothing but the library's own header, so that
// any test can take it (host_library.h brings the platform's loader).
#ifndef KVRSIG_TESTS_HOST_CALL_H
#define KVRSIG_TESTS_HOST_CALL_H

#include <bit>
#include <cmath>
#include <cstdint>

#include "kvrsig.h"

namespace kvrsig_host {

// The result location is filled with one sentinel, the call made, then the
// same with the other: a routine that writes cannot leave both in place, and
// one that does not write leaves both. The input's are NaN payloads no
// conversion makes.
inline constexpr uint32_t kInputSentinels[2] = {0x7FA5A5A5u, 0xFF5A5A5Au};
inline constexpr int32_t kOutputSentinels[2] = {0x5A5A5A5A, -0x5A5A5A5B};

// What the two runs of one conversion left behind.
struct TwoRuns {
  bool input = true;
  uint32_t bits[2] = {};     // each run's result: the float's bits (in) or the word (out)
  uint16_t quality[2] = {};  // each run's quality word
  bool untouched = false;    // both sentinels survived: the result was not written

  // The two runs left the same: the same quality, and no result or the same
  // one (any NaN matches any NaN: sign and payload differ between CPUs).
  bool Agree() const {
    if (quality[0] != quality[1]) return false;
    if (untouched || bits[0] == bits[1]) return true;
    return input && std::isnan(std::bit_cast<float>(bits[0])) && std::isnan(std::bit_cast<float>(bits[1]));
  }
};

// `input` is InputSigCond32 or a pointer to it.
template <typename Fn>
TwoRuns InputTwice(Fn input, SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                   uint32_t rawFormat, uint16_t quality) {
  TwoRuns runs;
  for (int i = 0; i < 2; ++i) {
    float result = std::bit_cast<float>(kInputSentinels[i]);
    runs.quality[i] = quality;
    input(type, eguLow, eguSpan, rawValue, &result, rawFormat, &runs.quality[i]);
    runs.bits[i] = std::bit_cast<uint32_t>(result);
  }
  runs.untouched = runs.bits[0] == kInputSentinels[0] && runs.bits[1] == kInputSentinels[1];
  return runs;
}

// `output` is OutputSigCond32 or a pointer to it.
template <typename Fn>
TwoRuns OutputTwice(Fn output, SigCondType type, float eguLow, float eguSpan, float engValue,
                    uint32_t rawFormat, uint16_t quality) {
  TwoRuns runs;
  runs.input = false;
  for (int i = 0; i < 2; ++i) {
    int32_t result = kOutputSentinels[i];
    runs.quality[i] = quality;
    output(type, eguLow, eguSpan, engValue, &result, rawFormat, &runs.quality[i]);
    runs.bits[i] = static_cast<uint32_t>(result);
  }
  runs.untouched = runs.bits[0] == static_cast<uint32_t>(kOutputSentinels[0]) &&
                   runs.bits[1] == static_cast<uint32_t>(kOutputSentinels[1]);
  return runs;
}

}  // namespace kvrsig_host

#endif  // KVRSIG_TESTS_HOST_CALL_H
