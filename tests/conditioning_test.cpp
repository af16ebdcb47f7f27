// The family routines run in line from outside the library (conditioning.h),
// the way the Python extension runs them over an array: the type chosen once,
// then every value of the array. Each routine must leave exactly what the
// exported call leaves, result bits, untouched result and quality word alike.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "conditioning.h"
#include "support.h"

namespace {

using namespace kvrsig_test;

constexpr uint32_t kUntouchedFloat = 0x7FA5A5A5u;  // a NaN payload no routine makes
constexpr int32_t kUntouchedRaw = 0x5A5A5A5A;

struct Range {
  float low, span;
};
const Range kRanges[] = {{0.0f, 100.0f}, {4.0f, 16.0f},   {-50.0f, 200.0f},
                         {100.0f, -100.0f}, {7.0f, 0.0f}, {1e-3f, 3e7f}};

// The types the library knows and a few it does not.
std::vector<SigCondType> Types() {
  std::vector<SigCondType> types;
  for (SigCondType type = 0; type <= SIGCOND_COUNT + 1; ++type) types.push_back(type);
  types.push_back(0xFFFFFFFFu);
  return types;
}

const uint32_t kFormats[] = {0, RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT, 0x12345678u};

// Every word up to 70000 (each type's scale and the words just past it),
// the words at the edges of the signed and unsigned ranges, and random ones.
std::vector<uint32_t> RawWords() {
  std::vector<uint32_t> words;
  for (uint32_t w = 0; w < 70000; w += 7) words.push_back(w);
  for (uint32_t w : {0x7FFFu, 0x8000u, 0xFFFFu, 0x10000u, 0x00FFFFFFu, 0x01000001u, 0x7FFFFFFFu,
                     0x80000000u, 0xFFFF8000u, 0xFFFFFFFFu})
    words.push_back(w);
  std::mt19937 random(12);
  for (int i = 0; i < 8000; ++i) words.push_back(static_cast<uint32_t>(random()));
  return words;
}

// Values in and around the range (on half counts, too), special values, and
// random bit patterns.
std::vector<float> EngValues(const Range& range) {
  std::vector<float> values = {0.0f, -0.0f, kNaN, kInf, -kInf, 1e30f, -1e30f, 3e9f, -3e9f,
                               std::numeric_limits<float>::denorm_min()};
  std::mt19937 random(34);
  std::uniform_real_distribution<float> share(-0.5f, 1.5f);
  for (int i = 0; i < 8000; ++i) {
    const float near = range.low + range.span * share(random);
    values.push_back(near);
    values.push_back(std::nextafter(near, kInf));
    values.push_back(FromBits(static_cast<uint32_t>(random())));
  }
  return values;
}

uint16_t QualityFor(size_t i) { return static_cast<uint16_t>(0xA500u | ((i * 2654435761u) >> 24)); }

TEST(Conditioning, InputRoutinesGiveTheLibrarysBits) {
  const std::vector<uint32_t> words = RawWords();
  std::vector<float> inline_(words.size()), library(words.size());
  std::vector<uint16_t> inlineQuality(words.size()), libraryQuality(words.size());
  for (SigCondType type : Types()) {
    for (uint32_t format : kFormats) {
      for (const Range& range : kRanges) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " format " << std::hex << format
                                          << std::dec << " range " << range.low << " "
                                          << range.span);
        for (size_t i = 0; i < words.size(); ++i) {
          inline_[i] = library[i] = FromBits(kUntouchedFloat);
          inlineQuality[i] = libraryQuality[i] = QualityFor(i);
        }
        kvrsig::WithInputRoutine(type, [&](auto routine) {
          for (size_t i = 0; i < words.size(); ++i)
            routine(type, range.low, range.span, words[i], &inline_[i], format, &inlineQuality[i]);
        });
        for (size_t i = 0; i < words.size(); ++i)
          InputSigCond32(type, range.low, range.span, words[i], &library[i], format,
                         &libraryQuality[i]);
        int reported = 0;
        for (size_t i = 0; i < words.size() && reported < 5; ++i) {
          if (SameFloat(library[i], inline_[i]) && libraryQuality[i] == inlineQuality[i]) continue;
          ++reported;
          ADD_FAILURE() << "raw 0x" << std::hex << words[i] << ": library "
                        << Describe(library[i]) << " quality 0x" << libraryQuality[i]
                        << ", in line " << Describe(inline_[i]) << " quality 0x"
                        << inlineQuality[i];
        }
      }
    }
  }
}

TEST(Conditioning, OutputRoutinesGiveTheLibrarysBits) {
  for (const Range& range : kRanges) {
    const std::vector<float> values = EngValues(range);
    std::vector<int32_t> inline_(values.size()), library(values.size());
    std::vector<uint16_t> inlineQuality(values.size()), libraryQuality(values.size());
    for (SigCondType type : Types()) {
      for (uint32_t format : kFormats) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " format " << std::hex << format
                                          << std::dec << " range " << range.low << " "
                                          << range.span);
        for (size_t i = 0; i < values.size(); ++i) {
          inline_[i] = library[i] = kUntouchedRaw;
          inlineQuality[i] = libraryQuality[i] = QualityFor(i);
        }
        kvrsig::WithOutputRoutine(type, [&](auto routine) {
          for (size_t i = 0; i < values.size(); ++i)
            routine(type, range.low, range.span, values[i], &inline_[i], format, &inlineQuality[i]);
        });
        for (size_t i = 0; i < values.size(); ++i)
          OutputSigCond32(type, range.low, range.span, values[i], &library[i], format,
                          &libraryQuality[i]);
        int reported = 0;
        for (size_t i = 0; i < values.size() && reported < 5; ++i) {
          if (library[i] == inline_[i] && libraryQuality[i] == inlineQuality[i]) continue;
          ++reported;
          ADD_FAILURE() << "value " << Describe(values[i]) << ": library " << Describe(library[i])
                        << " quality 0x" << std::hex << libraryQuality[i] << ", in line "
                        << Describe(inline_[i]) << " quality 0x" << inlineQuality[i];
        }
      }
    }
  }
}

// The callable's result comes back through WithInputRoutine, for every type
// and for an unknown one.
TEST(Conditioning, ReturnsWhatTheCallableReturns) {
  for (SigCondType type : Types()) {
    float eng = 0.0f;
    uint16_t quality = 0;
    const bool wrote = kvrsig::WithInputRoutine(type, [&](auto routine) {
      routine(type, 0.0f, 100.0f, 0u, &eng, 0u, &quality);
      return quality != 0;
    });
    EXPECT_TRUE(wrote) << "type " << type;
    int32_t raw = 0;
    EXPECT_EQ(type, kvrsig::WithOutputRoutine(type, [&](auto routine) {
                routine(type, 0.0f, 100.0f, 0.0f, &raw, 0u, &quality);
                return type;
              }));
  }
}

// The truncation the routines compiled outside the library may use (the
// selection, which vectorises) is the library's own truncation for every
// double: the edges of the 64-bit range, halves, NaNs of either sign,
// infinities, subnormals, and a sweep of bit patterns over every exponent.
TEST(Conditioning, TruncationBySelectionIsTheLibrarysTruncation) {
  const double two63 = 9223372036854775808.0;
  const double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 4294967295.5, 4294967296.0, -2147483648.5,
                                std::nextafter(two63, 0.0), two63, -two63, std::nextafter(-two63, -infinity),
                                1e300, -1e300, infinity, -infinity,
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::signaling_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 bits(22);
  for (int i = 0; i < 1000000; ++i) values.push_back(std::bit_cast<double>(bits()));
  for (double value : values) {
    ASSERT_EQ(kvrsig::TruncateToInt64(value), kvrsig::TruncateToInt64BySelection(value))
        << std::hexfloat << value;
  }
}

}  // namespace
