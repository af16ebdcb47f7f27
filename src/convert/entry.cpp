// entry.cpp - InputSigCond32 / OutputSigCond32: mark the quality good and
// run the type's family routine on its row, as kConversions (conditioning.h)
// names them; an unknown type is a configuration error.
//
// Every table here is built from kConversions at compile time, for the entry
// points' sake: one more row for the types above 20, and per type what the
// entry points need without a second lookup. kConversions is where a type's
// family and row are written down; nothing here is written by hand.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "conditioning.h"
#include "kvrsig.h"
#include "numeric.h"

namespace kvrsig {
namespace {

// Every type's routine is reached with the entry point's own arguments, in
// place: the entry point jumps on, and the routine returns to the host.
using InputJump = void(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                       float* engResult, uint32_t rawFormat, uint16_t* quality);
using OutputJump = void(SigCondType type, float eguLow, float eguSpan, float engValue,
                        int32_t* rawResult, uint32_t rawFormat, uint16_t* quality);

// The family routine of one type bound to its row, which the compiler then
// folds in as constants.
template <SigCondType Type>
void InputOfType(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                 uint32_t rawFormat, uint16_t* quality) {
  constexpr Conversion c = kConversions[Type];
  InputRoutine<c.input>{c.row}.Convert(eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}
template <SigCondType Type>
void OutputOfType(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
                  uint32_t rawFormat, uint16_t*) {
  constexpr Conversion c = kConversions[Type];
  OutputRoutine<c.output>{c.row}.Convert(eguLow, eguSpan, engValue, rawResult, rawFormat);
}

// Every type above 20 takes row 21 of the entry points' tables. Its word
// has been marked good by then, but SetConfigError clears exactly the bits
// MarkGood sets, so the word is the same as if it had not been.
inline constexpr uint32_t kUnknownRow = SIGCOND_COUNT;
constexpr uint32_t EntryRowOf(SigCondType type) {
  return type < SIGCOND_COUNT ? type : kUnknownRow;  // no branch: a conditional move
}
void UnknownInput(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                  float* engResult, uint32_t rawFormat, uint16_t* quality) {
  UnknownInputRoutine{}(type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}
void UnknownOutput(SigCondType type, float eguLow, float eguSpan, float engValue,
                   int32_t* rawResult, uint32_t rawFormat, uint16_t* quality) {
  UnknownOutputRoutine{}(type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
}
// Reading, "LVZ" and "LZ12" are counts to the entry point (below).
constexpr bool ReadAsCount(const Conversion& c) {
  return c.input == Family::kCounts ||
         (c.input == Family::kLiveZero && ScalesWithoutMultiplication(kLiveZeroRows[c.row]));
}
constexpr auto kEntryRows = [] {
  std::array<Conversion, SIGCOND_COUNT + 1> rows{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    rows[type] = kConversions[type];
    if (ReadAsCount(kConversions[type])) rows[type].input = Family::kCounts;
  }
  rows[kUnknownRow] = {Family::kUnknown, Family::kUnknown, 0};
  return rows;
}();

// The families both entry points run in line have no entry: nothing jumps
// there, and no routine is compiled for them. (Writing runs every family in
// line; its table keeps the others' routines, which only an unknown type's
// row is read from.)
constexpr bool RunsInLine(Family family) {
  return family == Family::kCounts || family == Family::kNone;
}
template <SigCondType Type>
constexpr InputJump* InputJumpOf() {
  if constexpr (RunsInLine(kConversions[Type].input)) return nullptr;
  else return &InputOfType<Type>;
}
template <SigCondType Type>
constexpr OutputJump* OutputJumpOf() {
  if constexpr (RunsInLine(kConversions[Type].output)) return nullptr;
  else return &OutputOfType<Type>;
}
// The jump tables: per type, then row 21.
template <size_t... Types>
constexpr std::array<InputJump*, SIGCOND_COUNT + 1> InputJumps(std::index_sequence<Types...>) {
  return {InputJumpOf<Types>()..., &UnknownInput};
}
template <size_t... Types>
constexpr std::array<OutputJump*, SIGCOND_COUNT + 1> OutputJumps(std::index_sequence<Types...>) {
  return {OutputJumpOf<Types>()..., &UnknownOutput};
}
constexpr auto kInputJumps = InputJumps(std::make_index_sequence<SIGCOND_COUNT>{});
constexpr auto kOutputJumps = OutputJumps(std::make_index_sequence<SIGCOND_COUNT>{});

// The count rows once more, spread over the types, for the family the entry
// points run in line: there the type reaches its row with one shift instead
// of through the row number, a dependent load later. Read through kConversions' row, a
// "12BN" input took 32 instructions per call instead of 27 and an output 24
// instead of 19 (callgrind, bench/callgrind-table.sh), with the row load's
// latency on the path every healthy point takes.
//
// "LVZ" and "LZ12" read as counts of full scale 0.8 F (live_zero.h): the
// count r - Z, off scale from the first count not read on. Every such count
// lies beyond F - Z, so every word off their scale is the device's failure,
// which a refusing row writes, as the family's routine does.
constexpr CountRow LiveZeroCountRow(const LiveZeroRow& row) {
  return {kUnsignedWord, CountFullScale(row), ~0u, OutOfScale::kRefused,
          static_cast<uint32_t>(row.liveZero), row.inScale};
}
constexpr bool LiveZeroCountsRefuseEveryWordOff() {
  for (const LiveZeroRow& row : kLiveZeroRows) {
    if (ScalesWithoutMultiplication(row) &&
        row.inScale != static_cast<uint32_t>(row.fullScale - row.liveZero) + 1)
      return false;
  }
  return true;
}
static_assert(LiveZeroCountsRefuseEveryWordOff());
constexpr auto kCountRowOfType = [] {
  std::array<CountRow, SIGCOND_COUNT + 1> rows{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    const Conversion c = kConversions[type];
    if (c.input == Family::kCounts) rows[type] = kCountRows[c.row];
    else if (ReadAsCount(c)) rows[type] = LiveZeroCountRow(kLiveZeroRows[c.row]);
  }
  return rows;
}();
constexpr auto kCountFullScaleOfType = [] {
  std::array<double, SIGCOND_COUNT + 1> fullScales{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    if (kConversions[type].output == Family::kCounts)
      fullScales[type] = kCountRows[kConversions[type].row].fullScale;
  }
  return fullScales;
}();

}  // namespace
}  // namespace kvrsig

// Reading runs two families in line instead of jumping to them: the binary
// counts (eleven of the 21 types, and "LVZ" and "LZ12" read as counts),
// whose common path is then one straight line, and "None", which does no
// arithmetic at all; every other type, and an unknown one, is one jump
// through the table away. Writing runs the
// counts in line and every other family behind compares (below); only an
// unknown type jumps. A jump whose target changes with the type of the
// point is the dearest step of a conversion here. The unknown type is a row
// rather than a test of its own, so the common path has two conditional
// branches, not three. Measured, with the designs tried: docs/performance.md.
extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  const uint32_t row = EntryRowOf(type);
  MarkGood(quality);
  const Conversion c = kEntryRows[row];
  static_assert(RunsInLine(Family::kCounts) && RunsInLine(Family::kNone));
  if (c.input == Family::kCounts) [[likely]] {
    return InputCounts(kCountRowOfType[row], eguLow, eguSpan, rawValue, engResult, quality);
  }
  if (c.input != Family::kNone) [[likely]] {
    return kInputJumps[row](type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
  }
  InputRoutine<Family::kNone>{c.row}.Convert(eguLow, eguSpan, rawValue, engResult, rawFormat,
                                             quality);
}

extern "C" KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow,
                                                       float eguSpan, float engValue,
                                                       int32_t* rawResult, uint32_t rawFormat,
                                                       uint16_t* quality) {
  using namespace kvrsig;
  const uint32_t row = EntryRowOf(type);
  MarkGood(quality);
  const Family family = kEntryRows[row].output;
  if (family == Family::kCounts) [[likely]] {
    return OutputCounts(kCountFullScaleOfType[row], eguLow, eguSpan, engValue, rawResult);
  }
  // The row is read only past the counts' branch: read with the family
  // before it, it kept two registers saved on the counts' path.
  const uint8_t familyRow = kEntryRows[row].row;
  // Every other family in line behind a compare of its own, in two groups
  // of at most three compares, so that no family's call waits on a jump
  // whose target changes with the type; only an unknown type jumps.
  if (family <= Family::kLinear) {
    if (family == Family::kNone) {
      return OutputRoutine<Family::kNone>{familyRow}.Convert(eguLow, eguSpan, engValue, rawResult,
                                                         rawFormat);
    }
    if (family == Family::kLinear) {
      return OutputRoutine<Family::kLinear>{familyRow}.Convert(eguLow, eguSpan, engValue, rawResult,
                                                           rawFormat);
    }
    return OutputRoutine<Family::kCounts15AL>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                             rawResult, rawFormat);
  }
  if (family == Family::kLiveZero) {
    return OutputRoutine<Family::kLiveZero>{familyRow}.Convert(eguLow, eguSpan, engValue, rawResult,
                                                           rawFormat);
  }
  if (family == Family::kSquareRoot) {
    return OutputRoutine<Family::kSquareRoot>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                             rawResult, rawFormat);
  }
  if (family == Family::kBcd) {
    return OutputRoutine<Family::kBcd>{familyRow}.Convert(eguLow, eguSpan, engValue, rawResult,
                                                      rawFormat);
  }
  static_assert(Family::kNone < Family::kCounts15AL && Family::kCounts15AL < Family::kLinear &&
                Family::kLinear < Family::kBcd && Family::kBcd < Family::kLiveZero &&
                Family::kLiveZero < Family::kSquareRoot && Family::kSquareRoot < Family::kUnknown);
  return kOutputJumps[row](type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
}
