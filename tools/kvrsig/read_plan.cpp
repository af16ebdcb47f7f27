// read_plan.cpp - the points gathered into as few read requests as the
// limits allow.
#include "read_plan.h"

#include <algorithm>
#include <numeric>

namespace kvrsig_tool {

// Sorts the points by unit, table and address, then walks them once, either joining a point to the
// newest request or opening another. Earlier requests are never revisited, so the grouping depends
// on that sort. Placements are filled by a point's place in the caller's list, not by its sorted
// place. The limit worked out for a point also caps the request it joins.
std::size_t RequestLimitOf(const Point& p, std::optional<std::size_t> limit) {
  std::size_t most = MaxPerRead(p.table);
  if (limit) most = std::min(most, *limit);
  if (p.maxPerRequest) most = std::min(most, *p.maxPerRequest);
  return most;
}

ReadPlan PlanReads(const std::vector<Point>& points, int defaultUnit, std::optional<std::size_t> limit) {
  ReadPlan plan;
  plan.placements.resize(points.size());
  const auto unitOf = [&](const Point& p) { return p.unit.value_or(defaultUnit); };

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

  std::size_t lastLimit = 0;  // the least limit of the points in the last request
  for (const std::size_t i : order) {
    const Point& p = points[i];
    const uint32_t end = p.address + static_cast<uint32_t>(p.Words());
    const std::size_t pointLimit = RequestLimitOf(p, limit);
    if (!plan.requests.empty()) {
      ReadRequest& last = plan.requests.back();
      const uint32_t lastEnd = last.start + static_cast<uint32_t>(last.count);
      const uint32_t newEnd = std::max(lastEnd, end);
      const std::size_t joinedLimit = std::min(lastLimit, pointLimit);
      // Touching is enough to join: with a request of 2 registers from 10, a point of 2 at 12
      // makes it 4 and gets offset 2. Taking the larger end keeps a point that lies inside the
      // request from shrinking it.
      if (last.unit == unitOf(p) && last.table == p.table && p.address <= lastEnd &&
          newEnd - last.start <= joinedLimit) {
        last.count = newEnd - last.start;
        // The joined limit can only fall, so a strict point still binds those that join after it.
        lastLimit = joinedLimit;
        last.limit = joinedLimit;
        plan.placements[i] = {plan.requests.size() - 1, p.address - last.start};
        continue;
      }
    }
    plan.requests.push_back({unitOf(p), p.table, p.address, p.Words(), pointLimit});
    lastLimit = pointLimit;
    plan.placements[i] = {plan.requests.size() - 1, 0};
  }
  return plan;
}

}  // namespace kvrsig_tool
