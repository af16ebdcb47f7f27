// type_facts.cpp - the tool's type facts held against the library's own
// tables at compile time. Only data is compared here: the tool still works
// every conversion out with arithmetic of its own (model.cpp), and calls the
// library only through its six exported functions.
#include "type_facts.h"

#include <cstdint>

#include "conditioning.h"
#include "kvrsig.h"

namespace kvrsig_tool {
namespace {

using kvrsig::Family;

static_assert(kTypeCount == SIGCOND_COUNT);
static_assert(kLiveZeroShare == kvrsig::kLiveSpan);

constexpr bool BinaryMatches(const TypeFacts& f, const kvrsig::CountRow& row) {
  using kvrsig::OutOfScale;
  if (f.fullScale != row.fullScale) return false;
  switch (f.check) {
    case InputCheck::kMask:
      return row.outOfScale == OutOfScale::kNeverChecked && row.countBits == f.mask && !f.readsSigned;
    case InputCheck::kNone:
      return row.outOfScale == OutOfScale::kNeverChecked && row.countBits == kvrsig::kUnsignedWord && !f.readsSigned;
    case InputCheck::kAlarm:
      return row.outOfScale == OutOfScale::kFlagged && row.checked == f.mask &&
             f.readsSigned == (row.countBits == kvrsig::kSignedWord);
    case InputCheck::kBit15:
      return row.outOfScale == OutOfScale::kRefused && row.checked == f.mask && !f.readsSigned;
    case InputCheck::kClamp:
      return row.outOfScale == OutOfScale::kClamped && f.readsSigned &&
             static_cast<double>(row.countBits) == f.fullScale;
  }
  return false;
}

// Every type: the family the library runs it through, and the numbers of
// the row it runs with.
constexpr bool FactsMatchLibrary() {
  for (uint32_t type = 0; type < kTypeCount; ++type) {
    const TypeFacts& f = kTypeFacts[type];
    const kvrsig::Conversion& c = kvrsig::kConversions[type];
    const bool writes15AL = c.output == Family::kCounts15AL;
    if (writes15AL != (type == kType15AL)) return false;
    bool ok = false;
    switch (f.family) {
      case TypeFamily::kNone:
        ok = c.input == Family::kNone && c.output == Family::kNone;
        break;
      case TypeFamily::kLinear:
        ok = c.input == Family::kLinear && c.output == Family::kLinear;
        break;
      case TypeFamily::kBinary:
        ok = c.input == Family::kCounts && (c.output == Family::kCounts || writes15AL) &&
             BinaryMatches(f, kvrsig::kCountRows[c.row]);
        break;
      case TypeFamily::kBcd: {
        const kvrsig::BcdRow& row = kvrsig::kBcdRows[c.row];
        ok = c.input == Family::kBcd && c.output == Family::kBcd && f.fullScale == row.scale &&
             row.digitBits == (uint32_t{1} << (4 * f.digits)) - 1 && !f.readsSigned;
        break;
      }
      case TypeFamily::kLiveZero: {
        const kvrsig::LiveZeroRow& row = kvrsig::kLiveZeroRows[c.row];
        ok = c.input == Family::kLiveZero && c.output == Family::kLiveZero && f.liveZero == row.liveZero &&
             f.fullScale == row.fullScale && f.readsSigned;
        break;
      }
      case TypeFamily::kSquareRoot:
        ok = c.input == Family::kSquareRoot && c.output == Family::kSquareRoot &&
             f.fullScale == kvrsig::kSquareRootRows[c.row] && f.readsSigned;
        break;
    }
    if (!ok) return false;
  }
  return true;
}
static_assert(FactsMatchLibrary(), "the tool's type facts differ from the library's conversion table");

}  // namespace
}  // namespace kvrsig_tool
