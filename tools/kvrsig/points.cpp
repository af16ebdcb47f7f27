// points.cpp - request planning and per-point conditioning for poll and write.
#include "points.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "host/registers.h"
#include "kvrsig.h"

namespace kvrsig_tool {

const char* TableName(Table table) { return table == Table::kHolding ? "holding" : "input"; }

// Goes by the format bit alone, not by the type, so it is right only once the format has been
// stored.
std::size_t Point::Words() const { return (format & RAW_32BIT) ? 2 : 1; }

// `words` must hold as many registers as Words() says. The registers 0x0001, 0x0002 give
// 0x00010002 high-first and 0x00020001 low-first.
uint32_t RawOfRegisters(const Point& point, const uint16_t* words) {
  if (point.Words() == 2) {
    const uint32_t high = point.wordOrder == WordOrder::kHighFirst ? words[0] : words[1];
    const uint32_t low = point.wordOrder == WordOrder::kHighFirst ? words[1] : words[0];
    return (high << 16) | low;
  }
  return kvrsig::RawWordOfRegister(point.type, point.format, words[0]);
}

std::vector<uint16_t> RegistersOfRaw(const Point& point, uint32_t raw) {
  const auto high = static_cast<uint16_t>(raw >> 16);
  const auto low = static_cast<uint16_t>(raw & 0xFFFFu);
  // A 16-bit point keeps the low half only: -1 as 0xFFFFFFFF is sent as 0xFFFF. Any other upper
  // bits are dropped silently here; RawFitProblem is what reports a word that does not fit.
  if (point.Words() == 1) return {low};
  if (point.wordOrder == WordOrder::kHighFirst) return {high, low};
  return {low, high};
}

// Requests come out sorted by unit, table and address, but placements[i] belongs to points[i] in
// the caller's order: it holds the request's index and the offset of the point's first register in
// it.
ReadPlan PlanReads(const std::vector<Point>& points, int defaultUnit, std::size_t maxPerRead) {
  ReadPlan plan;
  plan.placements.resize(points.size());
  const auto unitOf = [&](const Point& p) { return p.unit.value_or(defaultUnit); };

  // Positions are sorted rather than points, so each placement can be stored under the point's
  // original index.
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Point& pa = points[a];
    const Point& pb = points[b];
    if (unitOf(pa) != unitOf(pb)) return unitOf(pa) < unitOf(pb);
    if (pa.table != pb.table) return pa.table < pb.table;
    if (pa.address != pb.address) return pa.address < pb.address;
    return pa.Words() > pb.Words();  // the wider point first, so that it opens the request
  });

  for (const std::size_t i : order) {
    const Point& p = points[i];
    const uint32_t end = p.address + static_cast<uint32_t>(p.Words());
    if (!plan.requests.empty()) {
      ReadRequest& last = plan.requests.back();
      const uint32_t lastEnd = last.start + static_cast<uint32_t>(last.count);
      // A point lying wholly inside the last request must not shorten it, hence the larger of the
      // two ends.
      const uint32_t newEnd = std::max(lastEnd, end);
      // Touching or overlapping points join; a gap starts a new request. A 32-bit point at 10 and
      // a 16-bit one at 12 share a read of 3 registers from 10, at offsets 0 and 2, while a point
      // at 14 opens another. A point that would pass maxPerRead moves whole to a new request, so
      // its two registers are never split between reads.
      if (last.unit == unitOf(p) && last.table == p.table && p.address <= lastEnd &&
          newEnd - last.start <= maxPerRead) {
        last.count = newEnd - last.start;
        plan.placements[i] = {plan.requests.size() - 1, p.address - last.start};
        continue;
      }
    }
    plan.requests.push_back({unitOf(p), p.table, p.address, p.Words()});
    plan.placements[i] = {plan.requests.size() - 1, 0};
  }
  return plan;
}

namespace {

std::string Integer(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

}  // namespace

// `raw` is consulted only for types other than "None" and "Lin"; those two are worked out again
// from `eng`, because a wrapped word no longer shows that it wrapped.
std::string RawFitProblem(const Point& p, float eng, uint32_t raw) {
  const bool wide = p.Words() == 2;
  const bool isSigned = (p.format & RAW_SIGNED) != 0;
  const double min = isSigned ? (wide ? -2147483648.0 : -32768.0) : 0.0;
  const double max = isSigned ? (wide ? 2147483647.0 : 32767.0) : (wide ? 4294967295.0 : 65535.0);
  const std::string what = std::string(isSigned ? "signed " : "") + (wide ? "32" : "16") + "-bit register (" +
                           Integer(min) + " to " + Integer(max) + ")";
  // The value's place in the range, 0 at low and 1 at the top. A span of 0 makes it infinite or
  // NaN, which the isfinite checks below turn into a problem.
  const double x = (static_cast<double>(eng) - static_cast<double>(p.low)) / static_cast<double>(p.span);
  // The integer the conversion truncates, worked as it works it: "None"
  // truncates the value itself, "Lin" scales it onto the whole word (and
  // moves a signed one back by its offset); both are exact here.
  std::optional<double> exact;
  if (p.type == SIGCOND_NONE) {
    exact = std::trunc(static_cast<double>(eng));
  } else if (p.type == SIGCOND_LIN) {
    const double scale = wide ? 4294967296.0 : 65535.0;
    // For 16-bit "Lin" with low 0 and span 100, the value 50 gives 32767.5 + 0.5 = 32768, and a
    // signed word then becomes 0. At 32 bits the value 100 gives 4294967296, one more than the
    // unsigned maximum, and is reported.
    double n = std::trunc(x * scale + 0.5);
    if (isSigned) n -= wide ? 2147483648.0 : 32768.0;
    exact = n;
  }
  if (exact) {
    if (!std::isfinite(*exact)) return "the value gives no finite raw word (the conversion would send 0)";
    if (*exact < min || *exact > max) return "raw " + Integer(*exact) + " does not fit a " + what;
    return "";
  }
  // The other families scale onto a fixed count of at most 16 bits, or its
  // square for the square-root types: a bound on the count above 2^31 means
  // the word the library keeps has wrapped.
  const TypeFacts* facts = Facts(p.type);
  // Taking the larger of |x| and x * x covers linear and square-root types alike. With a full
  // scale of 4000, x = 2 gives 16000 and goes on to the range check, while x = 1000 gives
  // 4000000000 and is refused as wrapped.
  const double bound = std::max(std::fabs(x), x * x) * std::max(facts ? facts->fullScale : 1.0, 1.0) +
                       (facts ? std::fabs(facts->liveZero) : 0.0);
  if (!std::isfinite(bound)) return "the value gives no finite raw word (the conversion would send 0)";
  if (bound >= 2147483648.0) return "the raw word would wrap: the value is beyond what a " + what + " holds";
  // A negative count read unsigned is very large, as 0xFFFFFFFF is 4294967295, so it fails the
  // upper limit.
  const double word = isSigned ? static_cast<double>(static_cast<int32_t>(raw)) : static_cast<double>(raw);
  if (word < min || word > max) return "raw " + Integer(word) + " does not fit a " + what;
  return "";
}

// The quality passes from one read to the next: ForRead supplies the incoming word before the
// conversion and Store takes the outgoing one after it, so a point's reads must go through the
// same PointQuality in order.
Result ConditionPoint(const Point& point, uint32_t raw, PointQuality& quality) {
  Call call = CallOf(point, Direction::kIn, quality.ForRead());
  call.raw = raw;
  const Result result = Library(call);
  quality.Store(result.quality);
  return result;
}

}  // namespace kvrsig_tool
