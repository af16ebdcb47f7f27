// The worked steps of `kvrsig explain` against the library, over a sweep of
// every type and direction: scale boundaries, every mask bit, negative and
// huge words, NaN / infinite / subnormal engineering values, odd ranges and
// quality words, and a seeded random sample. Any disagreement is a fault in
// one of the two and is printed with the whole call.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "kvrsig.h"
#include "model.h"

namespace {

using namespace kvrsig_tool;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Range {
  float low;
  float span;
};

// The ranges hosts use, and the ones that push the arithmetic to its edges.
const Range kRanges[] = {
    {0.0f, 100.0f}, {4.0f, 16.0f},       {0.0f, 4095.0f},  {0.0f, 32767.0f}, {100.0f, -100.0f},
    {7.0f, 0.0f},   {-50.0f, 1e-3f},     {1e30f, 1e30f},   {0.0f, -0.0f},    {kNaN, 100.0f},
    {0.0f, kInf},   {0.0f, kNaN},        {-1e-40f, 3e38f}, {0.0f, 1e-45f},   {-273.15f, 1273.15f},
};

const uint32_t kFormats[] = {0u, RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT, 0x3FFFFFFFu, 0xFFFFFFFFu};

std::string Describe(const Call& c) {
  char text[256];
  std::snprintf(text, sizeof text, "%s type %u low %a span %a %s 0x%08X (%a) format 0x%08X quality 0x%04X",
                c.direction == Direction::kIn ? "in" : "out", c.type, static_cast<double>(c.eguLow),
                static_cast<double>(c.eguSpan), c.direction == Direction::kIn ? "raw" : "eng",
                c.direction == Direction::kIn ? c.raw : std::bit_cast<uint32_t>(c.eng), static_cast<double>(c.eng),
                c.rawFormat, c.quality);
  return text;
}

std::string Describe(const Result& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%08X quality 0x%04X", r.written ? "wrote" : "untouched", r.bits, r.quality);
  return text;
}

class Checker {
 public:
  void Check(const Call& call) {
    ++calls_;
    // Every 61st call goes through the traced path that explain prints.
    Trace trace;
    const bool traced = calls_ % 61 == 0;
    const Result model = Model(call, traced ? &trace : nullptr);
    const Result library = Library(call);
    if (Agree(call.direction, model, library)) return;
    if (++failures_ <= 25) {
      ADD_FAILURE() << Describe(call) << ": steps " << Describe(model) << ", library " << Describe(library);
    }
  }
  ~Checker() {
    EXPECT_EQ(failures_, 0u) << "of " << calls_ << " calls";
    EXPECT_GT(calls_, 0u);
  }

 private:
  uint64_t calls_ = 0;
  uint64_t failures_ = 0;
};

// Raw words at every boundary the types have: each bit alone, below and
// above it, its complement; the scales and live zeros with their neighbours;
// BCD digit edges; the float32 rounding edges above 2^24.
std::vector<uint32_t> BoundaryWords() {
  std::vector<uint32_t> words = {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFEu,
                                 0xFFFFFFFBu, 16777216u, 16777217u, 16777219u, 0xFFFFFF7Fu, 0xFFFFFF80u, 0xFFFF8000u,
                                 0xFFFF7FFFu, 0x999u, 0x99Au, 0x9A0u, 0xA00u, 0x1234u, 0xFFFFF999u, 0x9999u, 0x999Au,
                                 0xA000u, 0x99999u, 0x19999u, 0x0FFFu, 0x1FFu};
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t b = 1u << bit;
    words.insert(words.end(), {b, b - 1, b + 1, ~b});
  }
  for (const uint32_t scale : {255u, 4095u, 8191u, 9999u, 32767u, 4000u, 800u, 819u, 6553u, 999u, 65535u}) {
    for (uint32_t d = 0; d < 5; ++d) words.insert(words.end(), {scale - d, scale + d, scale * 4 + d, scale / 4 + d});
  }
  return words;
}

// Engineering values that land on the rounding points of every scale: whole
// and half counts, just either side of a half, far outside the range.
std::vector<float> EngineeringValues(const Range& r, double scale) {
  std::vector<float> values = {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                               1e19f, -1e19f, 3e9f, 5e9f, 4294967296.0f, 0x1p63f, -0x1p63f, 0x1p64f, 1e20f,
                               r.low, r.low + r.span, r.low - r.span, r.low + r.span / 2, r.low + 2 * r.span};
  for (const double count : {-3.0, -2.5, -2.0, -1.5, -1.0, -0.7, -0.5, 0.0, 0.25, 0.5, 1.0, 1.5, 2.5, 100.4, 100.5}) {
    values.push_back(static_cast<float>(r.low + r.span * (count / scale)));
  }
  for (const double at : {0.25, 0.5, 1.0, 2.0}) {
    for (const double d : {-1.5, -1.0, -0.5, -0.49, 0.0, 0.49, 0.5, 1.0, 1.5}) {
      const double count = scale * at + d;
      const float v = static_cast<float>(r.low + r.span * (count / scale));
      values.insert(values.end(), {v, std::nextafter(v, kInf), std::nextafter(v, -kInf)});
    }
  }
  return values;
}

double ScaleOf(uint32_t type, uint32_t format) {
  if (type == SIGCOND_LIN) return (format & RAW_32BIT) ? 4294967296.0 : 65535.0;
  const TypeFacts* f = Facts(type);
  return f->fullScale > 0 ? f->fullScale : 1.0;
}

TEST(ExplainModel, AgreesAtEveryBoundary) {
  Checker checker;
  const auto words = BoundaryWords();
  const uint16_t qualities[] = {0x0000, 0x1203, 0xABFF, 0x00C0};
  for (uint32_t type = 0; type < SIGCOND_COUNT; ++type) {
    for (const uint32_t format : kFormats) {
      for (const Range& r : kRanges) {
        Call call;
        call.type = type;
        call.eguLow = r.low;
        call.eguSpan = r.span;
        call.rawFormat = format;
        for (const uint16_t q : qualities) {
          call.quality = q;
          call.direction = Direction::kIn;
          for (const uint32_t raw : words) {
            call.raw = raw;
            checker.Check(call);
          }
          call.direction = Direction::kOut;
          for (const float eng : EngineeringValues(r, ScaleOf(type, format))) {
            call.eng = eng;
            checker.Check(call);
          }
        }
      }
    }
  }
}

// Every raw word from 0 to 0x11000 and from -0x1000 up, under every type:
// the whole of each 8-, 12-, 13- and 15-bit scale and the words just past it.
TEST(ExplainModel, AgreesOnEveryLowWord) {
  Checker checker;
  for (uint32_t type = 0; type < SIGCOND_COUNT; ++type) {
    for (const uint32_t format : {0u, RAW_SIGNED}) {
      Call call;
      call.type = type;
      call.eguLow = 4.0f;
      call.eguSpan = 16.0f;
      call.rawFormat = format;
      for (uint32_t raw = 0; raw <= 0x11000u; ++raw) {
        call.raw = raw;
        checker.Check(call);
      }
      for (uint32_t raw = 0xFFFFF000u; raw != 0; ++raw) {
        call.raw = raw;
        checker.Check(call);
      }
    }
  }
}

// Every count position, whole and half, across each output scale up to
// 32767 and a little beyond, with the range 0 to 100.
TEST(ExplainModel, AgreesOnEveryOutputCount) {
  Checker checker;
  for (uint32_t type = 1; type < SIGCOND_COUNT; ++type) {
    const double scale = ScaleOf(type, 0);
    if (scale > 40000) continue;
    Call call;
    call.direction = Direction::kOut;
    call.type = type;
    call.eguLow = 0.0f;
    call.eguSpan = 100.0f;
    for (double count = -50.0; count <= scale + 50.0; count += 0.5) {
      const float v = static_cast<float>(100.0 * (count / scale));
      for (const float eng : {v, std::nextafter(v, kInf), std::nextafter(v, -kInf)}) {
        call.eng = eng;
        checker.Check(call);
      }
    }
  }
}

// A seeded random sample: any word, any float bit pattern (NaNs, infinities,
// subnormals, huge values), any range, format and quality word.
TEST(ExplainModel, AgreesOnARandomSample) {
  Checker checker;
  std::mt19937 random(20261222);
  auto any = [&] { return static_cast<uint32_t>(random()); };
  auto anyFloat = [&] { return std::bit_cast<float>(any()); };
  std::uniform_real_distribution<float> unit(-1.0f, 2.0f);
  for (uint32_t type = 0; type < SIGCOND_COUNT; ++type) {
    for (int i = 0; i < 40000; ++i) {
      Call call;
      call.type = type;
      call.quality = static_cast<uint16_t>(any());
      call.rawFormat = any();
      const bool wild = i % 4 == 0;
      const Range& r = kRanges[static_cast<std::size_t>(any() % std::size(kRanges))];
      call.eguLow = wild ? anyFloat() : r.low;
      call.eguSpan = wild ? anyFloat() : r.span;
      call.direction = Direction::kIn;
      call.raw = i % 2 ? any() : any() % 70000u;
      checker.Check(call);
      call.direction = Direction::kOut;
      call.eng = wild ? anyFloat() : static_cast<float>(call.eguLow + call.eguSpan * unit(random));
      checker.Check(call);
    }
  }
}

// The comparison itself: bits must match, except that any NaN matches any
// NaN in the input direction; an untouched result matches only an untouched
// one; the quality word always counts.
TEST(ExplainModel, AgreementRules) {
  const Result nanA{true, 0x7FC00000u, 0x00C0};
  const Result nanB{true, 0xFFC00001u, 0x00C0};
  EXPECT_TRUE(Agree(Direction::kIn, nanA, nanB));
  EXPECT_FALSE(Agree(Direction::kOut, nanA, nanB));
  EXPECT_FALSE(Agree(Direction::kIn, nanA, Result{true, 0x7F800000u, 0x00C0}));  // NaN is not infinity
  EXPECT_FALSE(Agree(Direction::kIn, Result{false, 0, 0x000C}, Result{true, 0, 0x000C}));
  EXPECT_FALSE(Agree(Direction::kIn, Result{true, 1, 0x00C0}, Result{true, 1, 0x01C0}));
  EXPECT_TRUE(Agree(Direction::kIn, Result{false, 0, 0x000C}, Result{false, 5, 0x000C}));
}

TEST(ExplainModel, ReportsADisagreementAndExitsOne) {
  Call call;
  call.type = SIGCOND_12AL;
  call.raw = 2048;
  const Result model = Model(call, nullptr);
  Result wrong = model;
  wrong.bits ^= 1;  // one ulp off
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = ReportExplained(call, model, wrong);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("MISMATCH"), std::string::npos) << out;
  EXPECT_EQ(err.find("kvrsig: explain: the library's result differs"), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;

  testing::internal::CaptureStdout();
  EXPECT_EQ(ReportExplained(call, model, Library(call)), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("bit for bit"), std::string::npos);
}

}  // namespace
