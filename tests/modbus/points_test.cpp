// The poller's own rules, without a device: how points are gathered into
// reads, how registers make the raw word, how a point's quality word lives
// from read to read, and which point-list rows are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kvrsig.h"
#include "modbus_reply.h"
#include "point_list.h"
#include "printers.h"
#include "read_plan.h"

namespace kvrsig_tool {
namespace {

Point P(uint32_t address, std::size_t words = 1, Table table = Table::kHolding, std::optional<int> unit = {}) {
  Point p;
  // Appended rather than "p" + std::to_string(...), which GCC 12 at -O3
  // warns of (-Wrestrict) inside libstdc++.
  p.name = "p";
  p.name += std::to_string(address);
  p.address = address;
  p.table = table;
  p.format = words == 2 ? RAW_32BIT : 0;
  p.unit = unit;
  return p;
}

// A row's device and range columns, the others empty.
PointFields Row(std::string_view name, std::string_view address, std::string_view type, std::string_view low,
                std::string_view span, std::string_view table, std::string_view format, std::string_view unit,
                std::string_view wordOrder) {
  PointFields f;
  f.name = name;
  f.address = address;
  f.type = type;
  f.low = low;
  f.span = span;
  f.table = table;
  f.format = format;
  f.unit = unit;
  f.wordOrder = wordOrder;
  return f;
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
constexpr auto C = Table::kCoil;
constexpr auto D = Table::kDiscrete;

TEST(PlanReads, GathersTouchingRegistersOfOneUnitAndTable) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::optional<std::size_t> max;  // the device's limit
    std::vector<Req> expected;
  };
  std::vector<Point> full(125), over(126), coils(2000);
  for (uint32_t i = 0; i < 125; ++i) full[i] = P(i);
  for (uint32_t i = 0; i < 126; ++i) over[i] = P(i);
  for (uint32_t i = 0; i < 2000; ++i) coils[i] = P(i, 1, C);
  std::vector<Point> overCoils = coils;
  overCoils.push_back(P(2000, 1, C));
  Point own = P(3);
  own.maxPerRequest = 1;  // the list's limit for the requests holding this point
  Point wide = P(20);
  wide.value = ValueFormat::kFloat64;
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
      // Coils and discrete inputs are gathered as registers are, 2000 a read.
      {"2000 coils are one read", coils, {}, {{1, C, 0, 2000}}},
      {"2001 are two", overCoils, {}, {{1, C, 0, 2000}, {1, C, 2000, 1}}},
      {"coils and discrete inputs apart", {P(0, 1, C), P(1, 1, D), P(1, 1, C), P(0, 1, H)}, {},
       {{1, H, 0, 1}, {1, C, 0, 2}, {1, D, 1, 1}}},
      {"the device's limit of 1", {P(0), P(1), P(2, 1, C), P(3, 1, C)}, 1,
       {{1, H, 0, 1}, {1, H, 1, 1}, {1, C, 2, 1}, {1, C, 3, 1}}},
      {"a point's own limit", {P(2), own, P(4)}, {}, {{1, H, 2, 1}, {1, H, 3, 1}, {1, H, 4, 1}}},
      {"a float64 is four registers, never split", {P(18), P(19), wide, P(24)}, 4,
       {{1, H, 18, 2}, {1, H, 20, 4}, {1, H, 24, 1}}},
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
      EXPECT_LE(r.count, c.max.value_or(MaxPerRead(r.table))) << c.what;
      EXPECT_LE(r.count, MaxPerRead(r.table)) << c.what;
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
  lin.format = RAW_SIGNED;
  const uint16_t minus1 = 0xFFFF;
  EXPECT_EQ(RawOfRegisters(lin, &minus1), 0xFFFFFFFFu);
  EXPECT_EQ(RegistersOfRaw(lin, 0xFFFFFFFFu), std::vector<uint16_t>{0xFFFF});
  // "None" reads all 32 bits, signed under its format: a signed 16-bit
  // register is sign-extended too (0xFF38 is -200, not 65336).
  Point none = P(0);
  none.format = RAW_SIGNED;
  EXPECT_EQ(RawOfRegisters(none, &minus1), 0xFFFFFFFFu);
  const uint16_t minus200 = 0xFF38;
  EXPECT_EQ(RawOfRegisters(none, &minus200), static_cast<uint32_t>(-200));
  none.format = 0;
  EXPECT_EQ(RawOfRegisters(none, &minus200), 0xFF38u);
}

// A value of the tool's own reading through its registers and back, in
// each byte and word order: what a write sends is what a read gives.
TEST(OwnValues, EveryOrderWritesWhatItReads) {
  struct Case {
    ValueFormat format;
    const char* text;
    std::vector<uint16_t> wire;  // high-first, bytes as they are
  };
  const Case cases[] = {
      {ValueFormat::kFloat32, "1.5", {0x3FC0, 0x0000}},
      {ValueFormat::kFloat64, "0.30000000000000004", {0x3FD3, 0x3333, 0x3333, 0x3334}},
      {ValueFormat::kInt64, "-2", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
      {ValueFormat::kUint64, "18446744073709551614", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
  };
  for (const Case& c : cases) {
    for (const bool swap : {false, true}) {
      for (const WordOrder order : {WordOrder::kHighFirst, WordOrder::kLowFirst}) {
        Point p = P(0);
        p.value = c.format;
        p.byteSwap = swap;
        p.wordOrder = order;
        std::vector<uint16_t> wire = c.wire;
        if (order == WordOrder::kLowFirst) std::reverse(wire.begin(), wire.end());
        if (swap) {
          for (uint16_t& w : wire) w = static_cast<uint16_t>((w << 8) | (w >> 8));
        }
        std::string why;
        const auto sent = EncodeOwnValue(p, c.text, &why);
        ASSERT_TRUE(sent) << c.text << ": " << why;
        EXPECT_EQ(sent->registers, wire) << c.text << " swap " << swap;
        PointQuality q;
        OwnValue read;
        EXPECT_EQ(ReadOwnValue(p, wire.data(), q, read).quality, 0xC0) << c.text;
        std::string shown;
        AppendOwnValue(shown, read);
        EXPECT_EQ(shown, c.text) << "swap " << swap;
      }
    }
  }
}

TEST(OwnValues, ANumberThatIsNotFiniteIsBadSensorFailure) {
  Point p = P(0);
  p.value = ValueFormat::kFloat32;
  const uint16_t nan[2] = {0x7FC0, 0x0000}, one[2] = {0x3F80, 0x0000}, big[2] = {0x7F7F, 0xFFFF};
  PointQuality q(0x5A00);
  OwnValue v;
  EXPECT_EQ(ReadOwnValue(p, nan, q, v).quality, 0x5A10);
  EXPECT_TRUE(std::isnan(v.f));  // shown as read
  EXPECT_EQ(ReadOwnValue(p, one, q, v).quality, 0x5AC0);
  // A finite read that the scale carries past the double range is no
  // number a plant can use either.
  p.value = ValueFormat::kFloat32;
  p.scaled = true;
  p.scale = 1e300;
  EXPECT_EQ(ReadOwnValue(p, big, q, v).quality, 0x5A10);
  // A 16-bit "None" register read as a bit, and a coil.
  Point bit = P(0);
  bit.bit = 15;
  const uint16_t top = 0x8000;
  EXPECT_EQ(ReadOwnValue(bit, &top, q, v).quality, 0x5AC0);
  EXPECT_EQ(v.u, 1u);
  EXPECT_EQ(v.raw, 0x8000u);
}

TEST(OwnValues, WritesThatWouldNotReadBackAreRefused) {
  struct Case {
    ValueFormat format;
    Table table;
    double scale;
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {ValueFormat::kFloat32, H, 1, "inf", "not a finite number"},
      {ValueFormat::kFloat32, H, 1e-30, "1e10", "not a finite number"},  // 1e40 as a float32
      {ValueFormat::kFloat64, H, 1, "1e400", "out of range"},
      {ValueFormat::kInt64, H, 1, "9223372036854775808", "not an integer"},
      {ValueFormat::kInt64, H, 1, "+1", "not an integer"},
      {ValueFormat::kInt64, H, 0.5, "4.7e18", "does not fit"},
      {ValueFormat::kUint64, H, 1, "0x10", "not an integer"},
      {ValueFormat::kConditioned, C, 1, "yes", "not a coil's value"},
  };
  for (const Case& c : cases) {
    Point p = P(0, 1, c.table);
    p.value = c.format;
    if (c.scale != 1) {
      p.scaled = true;
      p.scale = c.scale;
    }
    std::string why;
    EXPECT_FALSE(EncodeOwnValue(p, c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.words), std::string::npos) << c.text << ": " << why;
  }
}

Point Lvz() {
  Point p = P(0);
  p.type = SIGCOND_LVZ;  // 800 to 4000; outside is a device failure (0x0C)
  p.low = 0.0f;
  p.span = 100.0f;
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
  q.MarkFailure(kQualityNoCommunication);
  EXPECT_EQ(q.Word(), 0x5A18);
  q.MarkFailure(kQualityNoCommunication);
  EXPECT_EQ(q.Word(), 0x5A18);
  const Result again = ConditionPoint(p, 2400, q);
  EXPECT_TRUE(again.written);
  EXPECT_EQ(again.quality, 0x5AC0);
  EXPECT_EQ(q.Word(), 0x5AC0);
}

TEST(PointRows, ReadsEveryColumn) {
  FieldError error;
  const auto p = ParsePointRow(Row("flow", "40001", "lin", "-5", "10", "input", "signed32", "7", "low-first"), 9, &error);
  ASSERT_TRUE(p) << error.column << ": " << error.message;
  EXPECT_EQ(p->name, "flow");
  EXPECT_EQ(p->address, 40001u);
  EXPECT_EQ(p->type, SIGCOND_LIN);
  EXPECT_EQ(p->code, "Lin");
  EXPECT_EQ(p->low, -5.0f);
  EXPECT_EQ(p->span, 10.0f);
  EXPECT_EQ(p->table, Table::kInput);
  EXPECT_EQ(p->format, RAW_SIGNED | RAW_32BIT);
  EXPECT_EQ(p->unit, 7);
  EXPECT_EQ(p->wordOrder, WordOrder::kLowFirst);
  EXPECT_EQ(p->line, 9u);

  const auto d = ParsePointRow(Row("x", "0", "12AL", "0", "100", "", "", "", ""), 2, &error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->table, Table::kHolding);
  EXPECT_EQ(d->format, 0u);
  EXPECT_FALSE(d->unit);
  EXPECT_EQ(d->wordOrder, WordOrder::kHighFirst);
}

TEST(PointRows, RefusesWithTheColumnNamed) {
  const PointFields good = Row("x", "0", "12AL", "0", "100", "", "", "", "");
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
      // A range needs finite ends, and a top that does not overflow in float.
      {with(&PointFields::span, "inf"), "span"},
      {with(&PointFields::span, "nan"), "span"},
      {with(&PointFields::low, "-inf"), "low"},
      {with(&PointFields::span, "3e38"), "span"},  // with low 3e38 below
      // Names are UTF-8 text: a stray byte, an overlong form, a surrogate.
      {with(&PointFields::name, "a\xFF"), "name"},
      {with(&PointFields::name, "\xC0\x80"), "name"},
      {with(&PointFields::name, "\xED\xA0\x80"), "name"},
      {with(&PointFields::table, "coil"), "table"},
      {with(&PointFields::table, "Holding"), "table"},
      {with(&PointFields::format, "unsigned"), "format"},
      {with(&PointFields::unit, "256"), "unit"},
      {with(&PointFields::unit, "one"), "unit"},
      {with(&PointFields::wordOrder, "big-endian"), "word_order"},
      {with(&PointFields::wordOrder, "low-first"), "word_order"},  // on a 16-bit point
      // A format only for None and Lin: a 32-bit 12AL would read two registers as one count.
      {with(&PointFields::format, "32bit"), "format"},
      {with(&PointFields::format, "signed"), "format"},
      // One range a row, and text that is UTF-8.
      {with(&PointFields::high, "100"), "high"},
      {with(&PointFields::scale, "0.1"), "scale"},
      {with(&PointFields::offset, "1"), "offset"},
      {with(&PointFields::eu, "\xB0"), "eu"},
      {with(&PointFields::description, "caf\xE9"), "description"},
  };
  for (Case c : cases) {
    if (c.fields.span == "3e38") c.fields.low = "3e38";
    FieldError error;
    EXPECT_FALSE(ParsePointRow(c.fields, 3, &error)) << c.column << " " << c.fields.span;
    EXPECT_EQ(error.column, c.column);
    EXPECT_FALSE(error.message.empty());
  }
  // 65535 holds a 16-bit point, not a 32-bit one.
  FieldError error;
  PointFields top = with(&PointFields::address, "65535");
  EXPECT_TRUE(ParsePointRow(top, 3, &error));
  top.type = "Lin";
  top.format = "32bit";
  EXPECT_FALSE(ParsePointRow(top, 3, &error));
  EXPECT_EQ(error.column, "address");
  // UTF-8 and a top at the float maximum are fine.
  EXPECT_TRUE(ParsePointRow(with(&PointFields::name, "F\xC3\xBCllstand \xE2\x80\x94 \xF0\x9F\x8C\x8A"), 3, &error));
  PointFields edge = good;
  edge.low = "1.7e38";
  edge.span = "1.7e38";
  EXPECT_TRUE(ParsePointRow(edge, 3, &error)) << error.message;
}

// The columns of the formats the tool reads itself, on a "None" row.
TEST(PointRows, OwnFormatsAndTheirColumns) {
  PointFields f = Row("x", "10", "None", "", "", "", "float64", "", "low-first");
  f.byteSwap = "yes";
  f.scale = "0.5";
  f.offset = "-3";
  f.readOnly = "yes";
  f.maxRegisters = "8";
  FieldError error;
  const auto p = ParsePointRow(f, 4, &error);
  ASSERT_TRUE(p) << error.column << ": " << error.message;
  EXPECT_EQ(p->value, ValueFormat::kFloat64);
  EXPECT_EQ(p->Words(), 4u);
  EXPECT_TRUE(p->byteSwap && p->readOnly && p->scaled && !p->hasRange);
  EXPECT_EQ(p->scale, 0.5);
  EXPECT_EQ(p->offset, -3.0);
  EXPECT_EQ(p->maxPerRequest, 8u);
  EXPECT_EQ(p->wordOrder, WordOrder::kLowFirst);
  // A "None" row needs no range, whatever its format.
  EXPECT_TRUE(ParsePointRow(Row("n", "0", "None", "", "", "", "signed", "", ""), 2, &error)) << error.message;
  const auto text = ParsePointRow(
      [] {
        PointFields t = Row("t", "0", "None", "", "", "", "string", "", "");
        t.length = "5";
        return t;
      }(),
      2, &error);
  ASSERT_TRUE(text) << error.message;
  EXPECT_EQ(text->Words(), 5u);

  const PointFields none = Row("x", "0", "None", "", "", "", "float32", "", "");
  auto with = [&](auto member, std::string_view value, PointFields base) {
    base.*member = value;
    return base;
  };
  PointFields coil = with(&PointFields::format, "", none);
  coil.table = "coil";
  struct Case {
    PointFields fields;
    const char* column;
  };
  const Case cases[] = {
      {with(&PointFields::type, "12AL", none), "format"},        // the tool's formats are read under None
      {with(&PointFields::type, "Lin", coil), "table"},
      {with(&PointFields::format, "float16", none), "format"},
      {with(&PointFields::length, "2", none), "length"},         // length is a string's
      {with(&PointFields::format, "string", none), "length"},    // and a string needs one
      {with(&PointFields::length, "126", with(&PointFields::format, "string", none)), "length"},
      {with(&PointFields::bit, "3", none), "bit"},               // a bit of a 16-bit register only
      {with(&PointFields::bit, "16", with(&PointFields::format, "", none)), "bit"},
      {with(&PointFields::bit, "0", coil), "bit"},
      {with(&PointFields::format, "float32", coil), "format"},
      {with(&PointFields::byteSwap, "yes", coil), "byte_swap"},
      {with(&PointFields::byteSwap, "true", none), "byte_swap"},
      {with(&PointFields::readOnly, "1", none), "read_only"},
      {with(&PointFields::maxRegisters, "0", none), "max_registers"},
      {with(&PointFields::maxRegisters, "1", none), "max_registers"},  // fewer than its own 2
      {with(&PointFields::maxRegisters, "126", none), "max_registers"},
      {with(&PointFields::scale, "0", none), "scale"},
      {with(&PointFields::scale, "2", coil), "scale"},
      {with(&PointFields::offset, "2", none), "offset"},         // goes with a scale
      {with(&PointFields::wordOrder, "low-first", with(&PointFields::format, "", none)), "word_order"},
      {with(&PointFields::wordOrder, "low-first",
            with(&PointFields::length, "2", with(&PointFields::format, "string", none))), "word_order"},
      {with(&PointFields::address, "65533", with(&PointFields::format, "int64", none)), "address"},
      {with(&PointFields::low, "0", none), "span"},              // a range given half
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParsePointRow(c.fields, 3, &error)) << c.column;
    EXPECT_EQ(error.column, c.column) << error.message;
  }
  // A coil's limit counts bits, up to 2000.
  EXPECT_TRUE(ParsePointRow(with(&PointFields::maxRegisters, "2000", coil), 3, &error)) << error.message;
}

// The word a write would send, against the register it goes to, before any
// narrowing: the library keeps the low 32 bits of its integer and the tool
// the low 16 of the word, so a word that does not fit arrives as another.
TEST(RawFit, RefusesEveryWordThatWouldWrap) {
  struct Case {
    const char* type;
    uint32_t format;
    float low, span, eng;
    bool fits;
  };
  const Case cases[] = {
      {"None", 0, 0, 1e10f, 65535.0f, true},
      {"None", 0, 0, 1e10f, 65536.0f, false},
      {"None", 0, 0, 1e10f, 4294967808.0f, false},  // 2^32 + 512: would send 512
      {"None", 0, 0, 1e10f, -1.0f, false},
      {"None", RAW_SIGNED, -1e5f, 2e5f, -32768.0f, true},
      {"None", RAW_SIGNED, -1e5f, 2e5f, -32769.0f, false},
      {"None", RAW_32BIT, 0, 1e10f, 4294967040.0f, true},  // the largest float below 2^32
      {"None", RAW_32BIT, 0, 1e10f, 1e10f, false},         // would send 1410065408
      {"None", RAW_32BIT, 0, 1e10f, -1.0f, false},
      {"None", RAW_SIGNED | RAW_32BIT, -1e10f, 2e10f, -2147483648.0f, true},
      {"None", RAW_SIGNED | RAW_32BIT, -1e10f, 2e10f, 2147483648.0f, false},
      {"None", 0, 0, 1, NAN, false},  // rule 4 would send 0
      {"Lin", 0, 0, 100, 100.0f, true},
      {"Lin", 0, 0, 100, 100.01f, false},
      {"Lin", RAW_SIGNED, -50, 100, -50.0f, true},
      {"Lin", RAW_SIGNED, -50, 100, 60.0f, false},   // the library would wrap it into the range
      {"Lin", RAW_32BIT, 0, 100, 99.9f, true},
      {"Lin", RAW_32BIT, 0, 100, 100.0f, false},     // 2^32: the top of a 32-bit Lin point is the word 0
      {"12AL", 0, 0, 100, 100.5f, true},             // out of range, but the word fits: --force may send it
      {"12AL", 0, 0, 100, 1e12f, false},
      {"15AL", 0, 0, 100, -1.0f, false},             // a negative word
      {"SQR", 0, 0, 100, 1e6f, false},
  };
  for (const Case& c : cases) {
    FieldError error;
    auto p = ParsePointRow(Row("x", "0", c.type, "0", "1", "", "", "", ""), 1, &error);
    ASSERT_TRUE(p);
    p->format = c.format;
    p->low = c.low;
    p->span = c.span;
    Call call = CallOf(*p, Direction::kOut);
    call.eng = c.eng;
    const Result out = Library(call);
    ASSERT_TRUE(out.written);
    EXPECT_EQ(RawFitProblem(*p, c.eng, out.bits).empty(), c.fits) << c.type << " " << c.eng << " -> " << out.bits;
  }
}

std::vector<uint8_t> Tcp(std::vector<uint8_t> pdu, uint16_t transaction = 7, uint8_t unit = 1) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0, 0,
                            static_cast<uint8_t>(pdu.size() + 1), unit};
  for (const uint8_t b : pdu) f.push_back(b);  // not insert(), which GCC 12 warns of (-Warray-bounds)
  return f;
}

// An RTU frame: slave id and PDU, and its CRC.
std::vector<uint8_t> Rtu(std::vector<uint8_t> f) {
  const uint16_t crc = Crc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> f, std::size_t at, uint8_t value) {
  f[at] = value;
  return f;
}

TEST(CheckReply, EveryFieldAgainstItsRequest) {
  ExpectedReply read{Framing::kTcp, 7, 1, kReadHolding, 100, 2, 0};
  ExpectedReply write6{Framing::kTcp, 7, 1, kWriteSingle, 100, 1, 0x1234};
  ExpectedReply write16{Framing::kTcp, 7, 1, kWriteMultiple, 100, 2, 0};
  ExpectedReply rtu{Framing::kRtu, 0, 9, kReadInput, 0, 1, 0};
  ExpectedReply coils{Framing::kTcp, 7, 1, kReadCoils, 0, 10, 0};
  ExpectedReply write5{Framing::kTcp, 7, 1, kWriteCoil, 100, 1, kCoilOn};
  const std::vector<uint8_t> good = Tcp({3, 4, 0x03, 0xE8, 0x03, 0xE9});
  using K = ReplyCheck::Kind;
  struct Case {
    const char* what;
    const ExpectedReply& expected;
    std::vector<uint8_t> frame;
    K kind;
    const char* words;  // in the problem
  };
  const Case cases[] = {
      {"a good read", read, good, K::kGood, ""},
      {"another transaction", read, Tcp({3, 4, 0, 0, 0, 0}, 8), K::kBad, "transaction 8"},
      {"protocol id 0x0001", read, Patched(good, 3, 1), K::kBad, "protocol id 0x0001"},
      {"protocol id 0x0100", read, Patched(good, 2, 1), K::kBad, "protocol id 0x0100"},
      {"MBAP length 0xFFFF", read, Patched(Patched(good, 4, 0xFF), 5, 0xFF), K::kBad, "MBAP length of 65535"},
      {"MBAP length 2", read, Patched(good, 5, 2), K::kBad, "MBAP length of 2"},
      {"another unit", read, Tcp({3, 4, 0, 0, 0, 0}, 7, 2), K::kBad, "unit 2"},
      {"another function", read, Tcp({4, 4, 0, 0, 0, 0}), K::kBad, "function 4"},
      {"a byte count short", read, Tcp({3, 2, 0, 0}), K::kBad, "byte count of 2"},
      {"data beyond the byte count", read, Tcp({3, 4, 0, 0, 0, 0, 0, 0}), K::kBad, "6 data bytes"},
      {"an exception", read, Tcp({0x83, 2}), K::kException, ""},
      {"an exception of another function", read, Tcp({0x84, 2}), K::kBad, "function 132"},
      {"an exception too long", read, Tcp({0x83, 2, 0}), K::kBad, "exception reply of 3"},
      {"header only", read, {0, 7, 0, 0, 0, 1, 1}, K::kBad, "shorter"},
      {"function 6 echoed", write6, Tcp({6, 0, 100, 0x12, 0x34}), K::kGood, ""},
      {"function 6, another address", write6, Tcp({6, 0, 101, 0x12, 0x34}), K::kBad, "address 101"},
      {"function 6, another value", write6, Tcp({6, 0, 100, 0x12, 0x35}), K::kBad, "value 0x1235"},
      {"function 16 echoed", write16, Tcp({16, 0, 100, 0, 2}), K::kGood, ""},
      {"function 16, another quantity", write16, Tcp({16, 0, 100, 0, 3}), K::kBad, "3 registers"},
      {"function 16, another address", write16, Tcp({16, 0, 99, 0, 2}), K::kBad, "address 99"},
      {"RTU good", rtu, Rtu({9, 4, 2, 0x12, 0x34}), K::kGood, ""},
      {"RTU bad CRC", rtu, Patched(Rtu({9, 4, 2, 0x12, 0x34}), 5, 0), K::kBad, "bad CRC"},
      {"RTU slave", rtu, Rtu({8, 4, 2, 0x12, 0x34}), K::kBad, "slave 8"},
      {"RTU another function", rtu, Rtu({9, 3, 2, 0x12, 0x34}), K::kBad, "function 3: no reply to function 4"},
      {"RTU byte count", rtu, Rtu({9, 4, 4, 0x12, 0x34, 0, 0}), K::kBad, "byte count of 4"},
      {"RTU exception", rtu, Rtu({9, 0x84, 11}), K::kException, ""},
      {"RTU too short", rtu, {9, 4, 0xAA, 0xBB}, K::kBad, "shorter"},
      // 10 coils come in 2 bytes, the first coil in the lowest bit.
      {"coils", coils, Tcp({1, 2, 0b00000101, 0b10}), K::kGood, ""},
      {"coils, a byte count of registers", coils, Tcp({1, 20, 0, 0}), K::kBad, "byte count of 20 for 10 bits"},
      {"coils, a byte short", coils, Tcp({1, 1, 0}), K::kBad, "byte count of 1"},
      {"function 5 echoed", write5, Tcp({5, 0, 100, 0xFF, 0x00}), K::kGood, ""},
      {"function 5, the coil off", write5, Tcp({5, 0, 100, 0, 0}), K::kBad, "value 0x0000"},
  };
  for (const Case& c : cases) {
    const ReplyCheck check = CheckReply(c.expected, c.frame.data(), c.frame.size());
    EXPECT_EQ(check.kind, c.kind) << c.what << ": " << check.problem;
    EXPECT_NE(check.problem.find(c.words), std::string::npos) << c.what << ": " << check.problem;
  }
  const ReplyCheck check = CheckReply(read, good.data(), good.size());
  EXPECT_EQ(RegistersOf(check, good.data(), 2), (std::vector<uint16_t>{1000, 1001}));
  const std::vector<uint8_t> bits = Tcp({1, 2, 0b00000101, 0b10});
  const ReplyCheck bitCheck = CheckReply(coils, bits.data(), bits.size());
  EXPECT_EQ(RegistersOf(bitCheck, bits.data(), 10), (std::vector<uint16_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(CheckReply, RequestsAsTheProtocolFramesThem) {
  const uint16_t words[] = {0x0102, 0x0304};
  EXPECT_EQ(BuildRequest({Framing::kTcp, 0x1234, 5, kReadInput, 0x0100, 125, 0}, nullptr),
            (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 6, 5, 4, 0x01, 0x00, 0, 125}));
  EXPECT_EQ(BuildRequest({Framing::kRtu, 0, 5, kWriteSingle, 7, 1, 0x0102}, words),
            Rtu({5, 6, 0, 7, 0x01, 0x02}));
  // The Modbus serial line's own example: slave 1, read 1 holding register at 0.
  EXPECT_EQ(BuildRequest({Framing::kRtu, 0, 1, kReadHolding, 0, 1, 0}, nullptr),
            (std::vector<uint8_t>{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
  EXPECT_EQ(BuildRequest({Framing::kTcp, 1, 5, kWriteMultiple, 7, 2, 0}, words),
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 11, 5, 16, 0, 7, 0, 2, 4, 1, 2, 3, 4}));
  EXPECT_EQ(BuildRequest({Framing::kRtu, 0, 5, kReadDiscrete, 7, 2000, 0}, nullptr),
            Rtu({5, 2, 0, 7, 0x07, 0xD0}));
  const uint16_t on = kCoilOn;
  EXPECT_EQ(BuildRequest({Framing::kRtu, 0, 5, kWriteCoil, 7, 1, kCoilOn}, &on),
            Rtu({5, 5, 0, 7, 0xFF, 0x00}));
}

// What a serial line hands back after a request: its frames by their own
// length, the adapter's echo of the request, and a late reply to a read of
// another length.
TEST(CheckReply, SerialFramesAndWhatIsNoReply) {
  const ExpectedReply read{Framing::kRtu, 0, 1, kReadHolding, 0x0200, 1, 0};
  const std::vector<uint8_t> request = BuildRequest(read, nullptr);  // 01 03 02 00 00 01 CRC
  const std::vector<uint8_t> reply = Rtu({1, 3, 2, 0x04, 0xE8});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::size_t length;  // RtuFrameLength
    bool echo;           // ReadsBackRequest
    bool stale;          // IsStaleRead, of the whole frame
  };
  const Case cases[] = {
      {"one byte", {1}, 0, true, false},
      {"a read's function, no byte count yet", {1, 3}, 0, true, false},
      {"the request read back, framed by its address byte as a byte count", request, 7, true, false},
      {"the request and the reply behind it", [&] {
         auto b = request;
         b.insert(b.end(), reply.begin(), reply.end());
         return b;
       }(), 7, true, false},
      {"the reply", reply, 7, false, false},
      {"an exception", Rtu({1, 0x83, 2}), 5, false, false},
      {"another function", {1, 4, 2}, 3, false, false},
      {"a reply to a read of two registers", Rtu({1, 3, 4, 0, 1, 0, 2}), 9, false, true},
      {"the same with a bad CRC", Patched(Rtu({1, 3, 4, 0, 1, 0, 2}), 8, 0), 9, false, false},
      {"another slave's reply of two registers", Rtu({2, 3, 4, 0, 1, 0, 2}), 9, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RtuFrameLength(read, c.bytes.data(), c.bytes.size()), c.length) << c.what;
    EXPECT_EQ(ReadsBackRequest(read, request, c.bytes.data(), c.bytes.size()), c.echo) << c.what;
    if (c.length != 0 && c.length <= c.bytes.size()) {
      EXPECT_EQ(IsStaleRead(read, c.bytes.data(), c.length), c.stale) << c.what;
    }
  }
  // Function 6's right reply is its request, byte for byte.
  const uint16_t word = 7;
  const ExpectedReply write6{Framing::kRtu, 0, 1, kWriteSingle, 5, 1, 7};
  const std::vector<uint8_t> write = BuildRequest(write6, &word);
  EXPECT_FALSE(ReadsBackRequest(write6, write, write.data(), write.size()));
  EXPECT_EQ(CheckReply(write6, write.data(), write.size()).kind, ReplyCheck::Kind::kGood);
  // So is function 5's.
  const uint16_t on = kCoilOn;
  const ExpectedReply write5{Framing::kRtu, 0, 1, kWriteCoil, 5, 1, kCoilOn};
  const std::vector<uint8_t> coilWrite = BuildRequest(write5, &on);
  EXPECT_FALSE(ReadsBackRequest(write5, coilWrite, coilWrite.data(), coilWrite.size()));
  EXPECT_EQ(RtuFrameLength(write5, coilWrite.data(), coilWrite.size()), coilWrite.size());
  // Reads of bits carry a byte per eight bits: a late reply to 8 coils is
  // framed by its byte count and passed over by a read of 9, while one to 3
  // coils has the length of a reply to 5 (which the link never asks for
  // next, as it never asks two reads of one byte count in a row).
  const ExpectedReply coils9{Framing::kRtu, 0, 1, kReadCoils, 0, 9, 0};
  const std::vector<uint8_t> eight = Rtu({1, 1, 1, 0xFF});
  EXPECT_EQ(RtuFrameLength(coils9, eight.data(), eight.size()), eight.size());
  EXPECT_TRUE(IsStaleRead(coils9, eight.data(), eight.size()));
  const ExpectedReply coils5{Framing::kRtu, 0, 1, kReadCoils, 0, 5, 0};
  const std::vector<uint8_t> three = Rtu({1, 1, 1, 0x07});
  EXPECT_FALSE(IsStaleRead(coils5, three.data(), three.size()));
  EXPECT_EQ(ReplyDataBytes(kReadDiscrete, 2000), 250);
  EXPECT_EQ(ReplyDataBytes(kReadInput, 125), 250);
}

// Exceptions by what they say about the point: its configuration, the
// device, or the way to it.
TEST(CheckReply, ExceptionsMapOntoTheQualityWord) {
  const std::pair<uint8_t, uint8_t> table[] = {{1, 0x04}, {2, 0x04}, {3, 0x04}, {4, 0x0C}, {8, 0x0C}, {5, 0x18},
                                               {6, 0x18}, {10, 0x18}, {11, 0x18}, {0, 0x18}, {9, 0x18}, {255, 0x18}};
  for (const auto& [code, quality] : table) EXPECT_EQ(ExceptionOf(code).quality, quality) << int{code};
  EXPECT_EQ(ExceptionText(2), "Modbus exception 2, illegal data address");
  EXPECT_EQ(ExceptionText(9), "Modbus exception 9 (not a code the Modbus application protocol defines)");
}

}  // namespace
}  // namespace kvrsig_tool
