// The poller's own rules, without a device: how points are gathered into
// reads, how registers make the raw word, how a point's quality word lives
// from read to read, and which point-list rows are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvrsig.h"
#include "point_list.h"
#include "points.h"

namespace kvrsig_tool {
namespace {

Point P(uint32_t address, std::size_t words = 1, Table table = Table::kHolding, std::optional<int> unit = {}) {
  Point p;
  p.name = "p" + std::to_string(address);
  p.address = address;
  p.table = table;
  p.rawFormat = words == 2 ? RAW_32BIT : 0;
  p.unit = unit;
  return p;
}

struct Req {
  int unit;
  Table table;
  uint32_t start;
  std::size_t count;
  bool operator==(const Req&) const = default;
};

std::vector<Req> Requests(const ReadPlan& plan) {
  std::vector<Req> out;
  for (const auto& r : plan.requests) out.push_back({r.unit, r.table, r.start, r.count});
  return out;
}

constexpr auto H = Table::kHolding;
constexpr auto I = Table::kInput;

TEST(PlanReads, GathersTouchingRegistersOfOneUnitAndTable) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::size_t max;
    std::vector<Req> expected;
  };
  std::vector<Point> full(125), over(126);
  for (uint32_t i = 0; i < 125; ++i) full[i] = P(i);
  for (uint32_t i = 0; i < 126; ++i) over[i] = P(i);
  const std::vector<Case> cases = {
      {"neighbours in any order", {P(3), P(1), P(2)}, 125, {{1, H, 1, 3}}},
      {"a gap splits", {P(1), P(3)}, 125, {{1, H, 1, 1}, {1, H, 3, 1}}},
      {"32-bit points touch", {P(10, 2), P(12, 2), P(14)}, 125, {{1, H, 10, 5}}},
      {"overlap and duplicates", {P(5, 2), P(6), P(5)}, 125, {{1, H, 5, 2}}},
      {"tables apart", {P(0), P(1, 1, I), P(1)}, 125, {{1, H, 0, 2}, {1, I, 1, 1}}},
      {"units apart, the list's unit first", {P(0, 1, H, 2), P(1), P(2, 1, H, 1)}, 125,
       {{1, H, 1, 2}, {2, H, 0, 1}}},
      {"125 registers are one read", full, 125, {{1, H, 0, 125}}},
      {"126 are two", over, 125, {{1, H, 0, 125}, {1, H, 125, 1}}},
      {"a 32-bit point is never split", {P(0, 2), P(2, 2), P(4, 2)}, 5, {{1, H, 0, 4}, {1, H, 4, 2}}},
      {"the top address", {P(65534, 2), P(65533)}, 125, {{1, H, 65533, 3}}},
  };
  for (const auto& c : cases) {
    const ReadPlan plan = PlanReads(c.points, 1, c.max);
    EXPECT_EQ(Requests(plan), c.expected) << c.what;
    // Every point lies whole inside the request it was placed in.
    ASSERT_EQ(plan.placements.size(), c.points.size()) << c.what;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const auto& at = plan.placements[i];
      const auto& r = plan.requests.at(at.request);
      EXPECT_EQ(r.start + at.offset, c.points[i].address) << c.what << " point " << i;
      EXPECT_LE(at.offset + c.points[i].Words(), r.count) << c.what << " point " << i;
      EXPECT_EQ(r.table, c.points[i].table) << c.what;
      EXPECT_EQ(r.unit, c.points[i].unit.value_or(1)) << c.what;
      EXPECT_LE(r.count, c.max) << c.what;
    }
  }
}

TEST(Registers, JoinAndSplitInBothWordOrders) {
  Point p = P(0, 2);
  const uint16_t wire[2] = {0x0001, 0x86A0};
  EXPECT_EQ(RawOfRegisters(p, wire), 0x000186A0u);
  EXPECT_EQ(RegistersOfRaw(p, 0x000186A0u), (std::vector<uint16_t>{0x0001, 0x86A0}));
  p.wordOrder = WordOrder::kLowFirst;
  EXPECT_EQ(RawOfRegisters(p, wire), 0x86A00001u);
  EXPECT_EQ(RegistersOfRaw(p, 0x86A00001u), (std::vector<uint16_t>{0x0001, 0x86A0}));

  // 16 bits: a signed "Lin" register is sign-extended; the written raw of a
  // signed point (-1 as 0xFFFFFFFF) goes out as its low 16 bits.
  Point lin = P(0);
  lin.type = SIGCOND_LIN;
  lin.rawFormat = RAW_SIGNED;
  const uint16_t minus1 = 0xFFFF;
  EXPECT_EQ(RawOfRegisters(lin, &minus1), 0xFFFFFFFFu);
  EXPECT_EQ(RegistersOfRaw(lin, 0xFFFFFFFFu), std::vector<uint16_t>{0xFFFF});
  Point none = P(0);
  none.rawFormat = RAW_SIGNED;
  EXPECT_EQ(RawOfRegisters(none, &minus1), 0xFFFFu);
}

Point Lvz() {
  Point p = P(0);
  p.type = SIGCOND_LVZ;  // 800 to 4000; outside is a device failure (0x0C)
  p.eguLow = 0.0f;
  p.eguSpan = 100.0f;
  return p;
}

TEST(PointQuality, HighByteCarriedLowByteFreshEachRead) {
  const Point p = Lvz();
  PointQuality q(0x5A00);
  EXPECT_EQ(ConditionPoint(p, 2400, q).quality, 0x5AC0);
  // A failing read, then a good one: plain good again, not 0xCC.
  EXPECT_EQ(ConditionPoint(p, 100, q).quality, 0x5A0C);
  EXPECT_FALSE(ConditionPoint(p, 100, q).written);
  EXPECT_EQ(ConditionPoint(p, 2400, q).quality, 0x5AC0);
  // A read that never reached the device: bad, communication failure, the
  // host's byte kept; the next good read recovers fully.
  q.MarkCommunicationFailure();
  EXPECT_EQ(q.Word(), 0x5A18);
  q.MarkCommunicationFailure();
  EXPECT_EQ(q.Word(), 0x5A18);
  const Result again = ConditionPoint(p, 2400, q);
  EXPECT_TRUE(again.written);
  EXPECT_EQ(again.quality, 0x5AC0);
  EXPECT_EQ(q.Word(), 0x5AC0);
}

TEST(PointRows, ReadsEveryColumn) {
  FieldError error;
  const auto p = ParsePointRow({"flow", "40001", "lin", "-5", "10", "input", "signed32", "7", "low-first"}, 9, &error);
  ASSERT_TRUE(p) << error.column << ": " << error.message;
  EXPECT_EQ(p->name, "flow");
  EXPECT_EQ(p->address, 40001u);
  EXPECT_EQ(p->type, SIGCOND_LIN);
  EXPECT_EQ(p->code, "Lin");
  EXPECT_EQ(p->eguLow, -5.0f);
  EXPECT_EQ(p->eguSpan, 10.0f);
  EXPECT_EQ(p->table, Table::kInput);
  EXPECT_EQ(p->rawFormat, RAW_SIGNED | RAW_32BIT);
  EXPECT_EQ(p->unit, 7);
  EXPECT_EQ(p->wordOrder, WordOrder::kLowFirst);
  EXPECT_EQ(p->line, 9u);

  const auto d = ParsePointRow({"x", "0", "12AL", "0", "100", "", "", "", ""}, 2, &error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->table, Table::kHolding);
  EXPECT_EQ(d->rawFormat, 0u);
  EXPECT_FALSE(d->unit);
  EXPECT_EQ(d->wordOrder, WordOrder::kHighFirst);
}

TEST(PointRows, RefusesWithTheColumnNamed) {
  const PointFields good{"x", "0", "12AL", "0", "100", "", "", "", ""};
  struct Case {
    PointFields fields;
    const char* column;
  };
  auto with = [&](auto member, std::string_view text) {
    PointFields f = good;
    f.*member = text;
    return f;
  };
  const Case cases[] = {
      {with(&PointFields::name, ""), "name"},
      {with(&PointFields::address, ""), "address"},
      {with(&PointFields::address, "-1"), "address"},
      {with(&PointFields::address, "65536"), "address"},
      {with(&PointFields::address, "0x10"), "address"},
      {with(&PointFields::address, "1.0"), "address"},
      {with(&PointFields::type, "12XX"), "type"},
      {with(&PointFields::type, ""), "type"},
      {with(&PointFields::type, "21"), "type"},
      {with(&PointFields::low, "abc"), "low"},
      {with(&PointFields::span, "1e999"), "span"},
      {with(&PointFields::table, "coil"), "table"},
      {with(&PointFields::table, "Holding"), "table"},
      {with(&PointFields::format, "unsigned"), "format"},
      {with(&PointFields::unit, "256"), "unit"},
      {with(&PointFields::unit, "one"), "unit"},
      {with(&PointFields::wordOrder, "big-endian"), "word_order"},
      {with(&PointFields::wordOrder, "low-first"), "word_order"},  // on a 16-bit point
  };
  for (const auto& c : cases) {
    FieldError error;
    EXPECT_FALSE(ParsePointRow(c.fields, 3, &error)) << c.column;
    EXPECT_EQ(error.column, c.column);
    EXPECT_FALSE(error.message.empty());
  }
  // 65535 holds a 16-bit point, not a 32-bit one.
  FieldError error;
  PointFields top = with(&PointFields::address, "65535");
  EXPECT_TRUE(ParsePointRow(top, 3, &error));
  top.format = "32bit";
  EXPECT_FALSE(ParsePointRow(top, 3, &error));
  EXPECT_EQ(error.column, "address");
}

}  // namespace
}  // namespace kvrsig_tool
