// entry.cpp - InputSigCond32 / OutputSigCond32: mark the quality good, refuse
// an unknown type, and run the type's family routine on its row, both found
// in kConversions (conditioning.h).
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

// The families the entry points run in line have no entry: nothing jumps
// there, and no routine is compiled for them.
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
template <size_t... Types>
constexpr std::array<InputJump*, SIGCOND_COUNT> InputJumps(std::index_sequence<Types...>) {
  return {InputJumpOf<Types>()...};
}
template <size_t... Types>
constexpr std::array<OutputJump*, SIGCOND_COUNT> OutputJumps(std::index_sequence<Types...>) {
  return {OutputJumpOf<Types>()...};
}
constexpr auto kInputJumps = InputJumps(std::make_index_sequence<SIGCOND_COUNT>{});
constexpr auto kOutputJumps = OutputJumps(std::make_index_sequence<SIGCOND_COUNT>{});

// The count rows once more, spread over the 21 types and built from
// kConversions at compile time, for the two families the entry points run in
// line: there the type reaches its row with one shift instead of through the
// row number, a dependent load later. Read through kConversions' row, the
// counts took four more instructions per call (callgrind) and the load's
// latency on the path every healthy point takes.
constexpr auto kCountRowOfType = [] {
  std::array<CountRow, SIGCOND_COUNT> rows{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    if (kConversions[type].input == Family::kCounts) rows[type] = kCountRows[kConversions[type].row];
  }
  return rows;
}();
constexpr auto kCountFullScaleOfType = [] {
  std::array<double, SIGCOND_COUNT> fullScales{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    if (kConversions[type].output == Family::kCounts)
      fullScales[type] = kCountRows[kConversions[type].row].fullScale;
  }
  return fullScales;
}();

}  // namespace
}  // namespace kvrsig

// The entry points run two families in line instead of jumping to them: the
// binary counts (eleven of the 21 types when reading, ten when writing),
// whose common path is then one straight line, and "None", which does no
// arithmetic at all. Every other type is one jump through the table away. A
// jump whose target changes with the type of the point is the dearest step
// of a conversion here: it cost up to half of a whole call when every type
// took it.
extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  if (type >= SIGCOND_COUNT) [[unlikely]] {
    return UnknownInputRoutine{}(type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
  }
  MarkGood(quality);
  const Conversion c = kConversions[type];
  static_assert(RunsInLine(Family::kCounts) && RunsInLine(Family::kNone));
  if (c.input == Family::kCounts) [[likely]] {
    return InputCounts(kCountRowOfType[type], eguLow, eguSpan, rawValue, engResult, quality);
  }
  if (c.input == Family::kNone) {
    return InputRoutine<Family::kNone>{c.row}.Convert(eguLow, eguSpan, rawValue, engResult,
                                                      rawFormat, quality);
  }
  kInputJumps[type](type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}

extern "C" KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow,
                                                       float eguSpan, float engValue,
                                                       int32_t* rawResult, uint32_t rawFormat,
                                                       uint16_t* quality) {
  using namespace kvrsig;
  if (type >= SIGCOND_COUNT) [[unlikely]] {
    return UnknownOutputRoutine{}(type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
  }
  MarkGood(quality);
  const Conversion c = kConversions[type];
  if (c.output == Family::kCounts) [[likely]] {
    return OutputCounts(kCountFullScaleOfType[type], eguLow, eguSpan, engValue, rawResult);
  }
  if (c.output == Family::kNone) {
    return OutputRoutine<Family::kNone>{c.row}.Convert(eguLow, eguSpan, engValue, rawResult,
                                                       rawFormat);
  }
  kOutputJumps[type](type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
}
