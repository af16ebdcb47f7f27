// read_plan.h - how the points of a list are gathered into read requests,
// and where each point's registers lie in the replies.
#ifndef KVRSIG_TOOL_READ_PLAN_H
#define KVRSIG_TOOL_READ_PLAN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "device_point.h"
#include "table.h"

namespace kvrsig_tool {

// One read request: `count` registers (bits) of one table of one unit from `start`.
struct ReadRequest {
  int unit = 1;
  Table table = Table::kHolding;
  uint32_t start = 0;
  std::size_t count = 0;
  // The most the request may carry: the least limit of its points (a read
  // on a serial line widens within it, never past it).
  std::size_t limit = kMaxRegistersPerRead;
};

// Where each point's registers come from.
struct Placement {
  std::size_t request = 0;  // index into ReadPlan::requests
  std::size_t offset = 0;   // the point's first register within that request
};

struct ReadPlan {
  std::vector<ReadRequest> requests;
  std::vector<Placement> placements;  // one per point, in the list's order
};

// Gathers the points into as few reads as possible: registers of the same
// unit and table that touch or overlap go into one request, up to the
// protocol's limit of the table, `limit` (the device's, where given) and
// the limit of every point in it; a point is never split across two
// requests. Points without a unit of their own use `defaultUnit`. Requests
// come sorted by unit, table and address.
// The most a request holding `point` may carry: the protocol's limit of its
// table, the device's `limit` where given, and the point's own.
std::size_t RequestLimitOf(const Point& point, std::optional<std::size_t> limit = std::nullopt);

ReadPlan PlanReads(const std::vector<Point>& points, int defaultUnit, std::optional<std::size_t> limit = std::nullopt);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_READ_PLAN_H
