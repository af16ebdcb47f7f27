// fuzz_point_list.cpp - the Modbus point list of poll and write from any
// bytes. Every list is either refused with one message naming the list, or
// read into points that keep the list's promises: unique names of UTF-8 text
// that JSON carries as valid UTF-8, finite ranges with a finite top (however
// the row gave the range), a format only on the types that read one, 0-based
// addresses whose registers all exist, and a read plan that covers every
// point within one request's 125 registers (2000 bits).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json.h"
#include "point_config.h"
#include "point_list.h"
#include "read_plan.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto points = kvrsig_tool::ParsePointList(text, "fuzz.csv", &error);
  if (!points) {
    FUZZ_CHECK(error.rfind("fuzz.csv", 0) == 0);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
  }
  std::set<std::string> names;
  for (const kvrsig_tool::Point& p : *points) {
    FUZZ_CHECK(!p.name.empty() && kvrsig_tool::FirstInvalidUtf8(p.name) == std::string_view::npos);
    FUZZ_CHECK(names.insert(p.name).second);
    std::string json;
    kvrsig_tool::AppendJsonString(json, p.name);
    FUZZ_CHECK(kvrsig_tool::FirstInvalidUtf8(json) == std::string_view::npos);
    for (const char c : json) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(std::isfinite(p.low) && std::isfinite(p.span) && std::isfinite(p.low + p.span));
    FUZZ_CHECK(std::isfinite(p.scale) && std::isfinite(p.offset) && p.scale != 0.0);
    // The formats of the tool's own reading, only under "None".
    FUZZ_CHECK(p.IsConditioned() || p.type == 0);
    FUZZ_CHECK(p.address + p.Words() - 1 <= 65535);
    FUZZ_CHECK(p.type < 21);
    // A format only where the type reads one (a 32-bit "12AL" would read two registers as one count).
    FUZZ_CHECK(p.format == 0 || kvrsig_tool::ReadsRawFormat(p.type));
    FUZZ_CHECK(kvrsig_tool::FirstInvalidUtf8(p.eu) == std::string_view::npos);
  }
  const kvrsig_tool::ReadPlan plan = kvrsig_tool::PlanReads(*points, 1);
  FUZZ_CHECK(plan.placements.size() == points->size());
  for (std::size_t k = 0; k < points->size(); ++k) {
    const auto& at = plan.placements[k];
    FUZZ_CHECK(at.request < plan.requests.size());
    const auto& q = plan.requests[at.request];
    FUZZ_CHECK(q.count <= kvrsig_tool::MaxPerRead(q.table));
    FUZZ_CHECK(at.offset + (*points)[k].Words() <= q.count);
  }
  return 0;
}
