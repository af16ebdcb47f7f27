// Report by exception: which reads of a point are published, read by read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "report_by_exception.h"

namespace {

using kvrsig_serve::ExceptionFilter;

// Feeds timed reads to ExceptionFilter and compares each answer of Publish with the one written in
// the table. The reads of a case run in order through one filter, because an answer depends on
// what was published before; each case starts with a new filter.
constexpr int64_t kSecond = 1000000000LL;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Read {
  double atSeconds;
  uint16_t quality;
  std::optional<double> value;  // empty: the read failed
  bool published;
};

// One point's settings and its reads in time order. An empty deadband means none is set;
// maxSilence is in seconds.
struct Case {
  const char* what;
  std::optional<double> deadband;
  double maxSilence;
  std::vector<Read> reads;
};

// Two limits behave differently. The deadband must be exceeded: from 10 to 12 with a deadband of 2
// is held back. Silence only has to be reached: with a limit of 3, the failure published at second
// 1 is published again at second 4.
const Case kCases[] = {
    {"no deadband: every read", std::nullopt, 60, {{0, 0xC0, 1, true}, {1, 0xC0, 1, true}, {2, 0xC0, 1, true}}},
    {"a deadband of 2.5 on a count rising by one: every third read",
     2.5,
     60,
     {{0, 0xC0, 0, true}, {1, 0xC0, 1, false}, {2, 0xC0, 2, false}, {3, 0xC0, 3, true}, {4, 0xC0, 4, false},
      {5, 0xC0, 5, false}, {6, 0xC0, 6, true}}},
    {"the deadband is measured from the last value published, not the last read",
     1.0,
     60,
     {{0, 0xC0, 0, true}, {1, 0xC0, 0.6, false}, {2, 0xC0, 1.2, true}, {3, 0xC0, 0.3, false}, {4, 0xC0, 0.1, true}}},
    {"a move of exactly the deadband is not more than it", 2.0, 60, {{0, 0xC0, 10, true}, {1, 0xC0, 12, false}}},
    {"a change of quality is published inside the deadband",
     5.0,
     60,
     {{0, 0xC0, 10, true}, {1, 0x56, 10, true}, {2, 0x56, 10, false}, {3, 0xC0, 10, true}}},
    {"max_silence publishes a point that has not moved",
     5.0,
     2,
     {{0, 0xC0, 1, true}, {1, 0xC0, 1, false}, {2, 0xC0, 1, true}, {3, 0xC0, 1, false}, {4, 0xC0, 1, true}}},
    {"a dead device: bad once per change and at max_silence, whatever the deadband",
     std::nullopt,
     3,
     {{0, 0xC0, 7, true}, {1, 0x18, std::nullopt, true}, {2, 0x18, std::nullopt, false},
      {3, 0x18, std::nullopt, false}, {4, 0x18, std::nullopt, true}, {5, 0xC0, 7, true}}},
    {"the first value after a failure is published even with the same quality word",
     1.0,
     60,
     {{0, 0x18, std::nullopt, true}, {1, 0x18, 5, true}, {2, 0x18, 5.5, false}}},
    {"NaN and infinities: published when they come or go",
     1.0,
     60,
     {{0, 0xC0, 1, true}, {1, 0xC0, kNaN, true}, {2, 0xC0, kNaN, false}, {3, 0xC0, INFINITY, true},
      {4, 0xC0, INFINITY, false}, {5, 0xC0, 1, true}}},
};

TEST(ReportByException, PublishesWhatTheRulesSay) {
  for (const Case& c : kCases) {
    // Nothing has been published yet, so the first read of every case is expected out.
    ExceptionFilter filter;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      const Read& r = c.reads[i];
      // The read's time goes in as nanoseconds, while the silence limit stays in seconds.
      EXPECT_EQ(filter.Publish(c.deadband, c.maxSilence, r.quality, r.value,
                               static_cast<int64_t>(r.atSeconds * kSecond)),
                r.published)
          << c.what << ", read " << i;
    }
  }
}

}  // namespace
