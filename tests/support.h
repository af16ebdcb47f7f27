// support.h - calling the conversions the way a host does and looking at the
// bits that come back.
#ifndef KVRSIG_TESTS_SUPPORT_H
#define KVRSIG_TESTS_SUPPORT_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "host_call.h"
#include "kvrsig.h"

namespace kvrsig_test {

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();
inline const float kInf = std::numeric_limits<float>::infinity();

// What a conversion left behind. `value` is empty when the result location
// kept what the caller had put there.
template <typename T>
struct Outcome {
  std::optional<T> value;
  uint16_t quality;
};

// Each conversion runs twice over two different sentinels in the result
// location (host_call.h): if both survive, the routine did not write;
// otherwise both runs must agree on what it wrote.
inline Outcome<float> In(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                         uint32_t rawFormat = 0, uint16_t quality = 0) {
  const auto runs = kvrsig_host::InputTwice(InputSigCond32, type, eguLow, eguSpan, rawValue, rawFormat, quality);
  if (!runs.Agree()) std::abort();  // written on one run only: the result depends on the old content
  if (runs.untouched) return {std::nullopt, runs.quality[0]};
  return {FromBits(runs.bits[0]), runs.quality[0]};
}

inline Outcome<int32_t> Out(SigCondType type, float eguLow, float eguSpan, float engValue,
                            uint32_t rawFormat = 0, uint16_t quality = 0) {
  const auto runs = kvrsig_host::OutputTwice(OutputSigCond32, type, eguLow, eguSpan, engValue, rawFormat, quality);
  if (!runs.Agree()) std::abort();
  if (runs.untouched) return {std::nullopt, runs.quality[0]};
  return {static_cast<int32_t>(runs.bits[0]), runs.quality[0]};
}

// Float results compare by bit pattern, except that any NaN matches a NaN:
// sign and payload of a NaN differ between CPUs.
inline bool SameFloat(float expected, float actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return Bits(expected) == Bits(actual);
}

inline std::string Describe(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value), Bits(value));
  return text;
}
inline std::string Describe(int32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "%d (0x%08X)", value, static_cast<uint32_t>(value));
  return text;
}
template <typename T>
std::string Describe(const std::optional<T>& value) {
  return value ? Describe(*value) : std::string("untouched");
}

template <typename T>
bool Same(const std::optional<T>& expected, const std::optional<T>& actual) {
  if (!expected || !actual) return expected.has_value() == actual.has_value();
  if constexpr (std::is_same_v<T, float>) {
    return SameFloat(*expected, *actual);
  } else {
    return *expected == *actual;
  }
}

inline constexpr std::nullopt_t kUntouched = std::nullopt;

// Quality words as a call over a word of 0x0000 leaves them.
inline constexpr uint16_t kGood = 0x00C0;
inline constexpr uint16_t kExceeded = 0x0056;       // uncertain, EGU exceeded, high limited
inline constexpr uint16_t kSensorFailure = 0x0010;  // bad, sensor failure
inline constexpr uint16_t kDeviceFailure = 0x000C;  // bad, device failure

}  // namespace kvrsig_test

// Expectation on one conversion outcome, printing both sides in hex.
#define EXPECT_OUTCOME(expectedValue, expectedQuality, outcome)                              \
  do {                                                                                       \
    const auto& kvrsigOutcome_ = (outcome);                                                  \
    const decltype(kvrsigOutcome_.value) kvrsigExpected_ = (expectedValue);                  \
    EXPECT_TRUE(::kvrsig_test::Same(kvrsigExpected_, kvrsigOutcome_.value))                  \
        << "want " << ::kvrsig_test::Describe(kvrsigExpected_) << ", got "                   \
        << ::kvrsig_test::Describe(kvrsigOutcome_.value);                                    \
    EXPECT_EQ(static_cast<unsigned>(expectedQuality), kvrsigOutcome_.quality)               \
        << std::hex << "quality want 0x" << (expectedQuality) << ", got 0x"                  \
        << kvrsigOutcome_.quality;                                                           \
  } while (0)

#endif  // KVRSIG_TESTS_SUPPORT_H
