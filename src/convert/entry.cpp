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

// Writing, the routine reached through the jump (an unknown type's) takes
// the entry point's own arguments, in place. Reading, a routine reached
// through the jump takes the entry row, the count the input line has made
// of the word, and no format: no routine there reads the format bits (only
// "None" and "Lin" do, and neither is reached so), and a format kept for
// the jump cost the line three register moves (the compiler keeps the arguments where the jump wants
// them while it computes the row's address).
using InputJump = void(uint32_t row, float eguLow, float eguSpan, uint32_t word, float* engResult,
                       uint16_t* quality);
using OutputJump = void(SigCondType type, float eguLow, float eguSpan, float engValue,
                        int32_t* rawResult, uint32_t rawFormat, uint16_t* quality);

// The family routine of one type bound to its row, which the compiler then
// folds in as constants.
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
void UnknownInput(uint32_t, float eguLow, float eguSpan, uint32_t word, float* engResult,
                  uint16_t* quality) {
  UnknownInputRoutine{}(SIGCOND_COUNT, eguLow, eguSpan, word, engResult, 0, quality);
}
void UnknownOutput(SigCondType type, float eguLow, float eguSpan, float engValue,
                   int32_t* rawResult, uint32_t rawFormat, uint16_t* quality) {
  UnknownOutputRoutine{}(type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
}
constexpr auto kEntryRows = [] {
  std::array<Conversion, SIGCOND_COUNT + 1> rows{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) rows[type] = kConversions[type];
  rows[kUnknownRow] = {Family::kUnknown, Family::kUnknown, 0};
  return rows;
}();

// Reading, a word leaves the input line (below) through this table: for a
// type never on the line its whole conversion, for a type on the line with
// a check what its family does with a word that fails it ("AL", "15RN",
// "12CL", "LVZ", "LZ12"), each with its row folded in. A type on the line
// whose words never leave it ("BN", "REG", "Lin") has no entry, nor has
// "None", which the entry point runs before the line. Writing, the counts
// and "None" run in line and have none.
constexpr bool InputOnLine(SigCondType type) {
  const Conversion c = kConversions[type];
  return c.input == Family::kCounts || c.input == Family::kLinear ||
         (c.input == Family::kLiveZero && ScalesWithoutMultiplication(kLiveZeroRows[c.row]));
}
constexpr bool InputLeavesLine(SigCondType type) {
  const Conversion c = kConversions[type];
  if (c.input == Family::kCounts) return kCountRows[c.row].checked != 0;
  return c.input != Family::kLinear && c.input != Family::kNone;
}
// The routines take the word less the row's subtrahend (the input line's
// count, below), which is the raw word itself for every type but the live
// zeros, whose routine reads the count r - Z.
template <SigCondType Type>
void InputOffLine(uint32_t, float eguLow, float eguSpan, uint32_t word, float* engResult,
                  uint16_t* quality) {
  constexpr Conversion c = kConversions[Type];
  if constexpr (!InputOnLine(Type)) {
    static_assert(c.input != Family::kNone && c.input != Family::kLinear, "reads the format");
    InputRoutine<c.input>{c.row}.Convert(eguLow, eguSpan, word, engResult, 0, quality);
  } else if constexpr (c.input == Family::kCounts) {
    ReadOutOfScale(kCountRows[c.row], eguLow, eguSpan, word, engResult, quality);
  } else {
    LiveZeroNotRead(kLiveZeroRows[c.row], word, quality);  // the count r - Z
  }
}
constexpr bool OutputRunsInLine(Family family) {
  return family == Family::kCounts || family == Family::kNone;
}
template <SigCondType Type>
constexpr InputJump* InputJumpOf() {
  if constexpr (InputLeavesLine(Type)) return &InputOffLine<Type>;
  else return nullptr;
}
template <SigCondType Type>
constexpr OutputJump* OutputJumpOf() {
  if constexpr (OutputRunsInLine(kConversions[Type].output)) return nullptr;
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

// The count rows' full scales, spread over the types, for the writing
// family the entry point runs in line: there the type reaches its full scale
// with one scaled index instead of through the row number, a dependent load
// later. Read through kConversions' row, a count took 32 instructions per
// call instead of 27 reading and 24 instead of 19 writing (callgrind,
// bench/callgrind-table.sh), with the row load's latency on the path every
// healthy point takes.
constexpr auto kCountFullScaleOfType = [] {
  std::array<double, SIGCOND_COUNT + 1> fullScales{};
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    if (kConversions[type].output == Family::kCounts)
      fullScales[type] = kCountRows[kConversions[type].row].fullScale;
  }
  return fullScales;
}();

// ---- The input line ------------------------------------------------------
//
// Reading, the counts, "Lin" and "LVZ" and "LZ12" are one straight line: the
// word less the row's subtrahend (modulo 2^32) is the count, unless its bits
// under the row's mask are at or above the row's bound; the count, ANDed
// with the row's count bits, is taken as the nearest float and scaled by the
// row's full scale. Each step is exact or the family's own rounding, so the
// line gives the bits of the family's routine:
// - a count: subtrahend 0; off the line exactly when the word has a bit of
//   the row's `checked` set (mask `checked`, bound 1);
// - "Lin": the subtrahend is minus the format's offset (the format bits pick
//   the row), the count the whole word unsigned, never off the line (mask 0,
//   bound 1);
// - "LVZ", "LZ12": the count r - Z, off the line from the row's `inScale` on
//   (mask all ones), full scale 0.8 F (exact, see live_zero.h);
// - every other type: off the line on every word (mask 0, bound 0), to its
//   routine. "None" is tested before the line and never comes here.
// A word off the line goes through kInputJumps, one jump for every way off:
// the line has one conditional branch, and a word in trouble reaches the
// code for its type with one jump more.
//
// What the line gave and what it cost (bench/side-by-side.sh against the
// previous build, 7 processes): "Lin" and the two live zeros 0.7 to 0.8 of
// their time, the counts the same within the noise. "LZ15" on the line
// needs its × 1.25: in double, or as an integer × 5 over 4 F, before or
// beside the row look-up, every conversion on the line took one cycle more
// (the counts 1.15 to 1.28 times the floor).
enum class OffLine : uint8_t {
  kNever,            // "Lin", "BN", "REG": every word is on the line
  kCountOutOfScale,  // binary.h: flagged, refused or clamped
  kLiveZeroNotRead,  // live_zero.h: beyond the range, or scaled above F
  kAlways,           // never on the line: every word goes to the type's routine
  kNone,             // "None": run before the line, never looked up
};

// One row per type and unknown row, in four blocks, one per value of the two
// format bits: only "Lin" differs between blocks, and the type and format
// reach their row with shifts and one OR. Half a cache line each.
struct alignas(32) InputLine {
  uint64_t countBits;
  double fullScale;
  uint32_t subtrahend;
  uint32_t checkMask;
  uint32_t bound;
  OffLine offLine;  // what the check and the jump table do for this row
};
inline constexpr uint32_t kLineBlock = 32;  // rows per format block
static_assert(kUnknownRow < kLineBlock);

constexpr uint32_t InputLineIndex(uint32_t row, uint32_t rawFormat) {
  return (rawFormat >> 30) * kLineBlock | row;
}

constexpr InputLine LineOf(uint32_t row, uint32_t formatBits) {
  InputLine line{0, 1.0, 0, 0, 0, OffLine::kAlways};
  if (row == SIGCOND_NONE) line.offLine = OffLine::kNone;
  if (row == kUnknownRow || !InputOnLine(row)) return line;
  const Conversion c = kConversions[row];
  switch (c.input) {
    case Family::kCounts: {
      const CountRow& count = kCountRows[c.row];
      line.countBits = count.countBits;
      line.fullScale = count.fullScale;
      line.checkMask = count.checked;
      line.bound = 1;
      line.offLine = count.checked != 0 ? OffLine::kCountOutOfScale : OffLine::kNever;
      break;
    }
    case Family::kLinear: {
      const LinearFormat& format = kLinearFormats[formatBits];
      line.countBits = kUnsignedWord;
      line.fullScale = format.scale;
      line.subtrahend = 0u - format.offset;
      line.bound = 1;
      line.offLine = OffLine::kNever;
      break;
    }
    default: {  // InputOnLine: "LVZ", "LZ12"
      const LiveZeroRow& liveZero = kLiveZeroRows[c.row];
      line.countBits = kUnsignedWord;
      line.fullScale = CountFullScale(liveZero);
      line.subtrahend = static_cast<uint32_t>(liveZero.liveZero);
      line.checkMask = ~0u;
      line.bound = liveZero.inScale;
      line.offLine = OffLine::kLiveZeroNotRead;
      break;
    }
  }
  return line;
}
inline constexpr auto kInputLines = [] {
  std::array<InputLine, 4 * kLineBlock> lines{};
  for (uint32_t formatBits = 0; formatBits < 4; ++formatBits) {
    for (uint32_t row = 0; row < kLineBlock; ++row)  // the rows past 21 are never read
      lines[InputLineIndex(row, formatBits << 30)] = LineOf(EntryRowOf(row), formatBits);
  }
  return lines;
}();

// Every row's check does what its way off the line says, and a word leaves
// the line exactly where a routine waits: a row never off the line has a
// check no word fails (mask 0, bound 1) and no routine; a row always off it
// one every word fails (bound 0); a checked row a mask and a routine.
constexpr bool InputLinesConsistent() {
  for (uint32_t index = 0; index < kInputLines.size(); ++index) {
    const InputLine& line = kInputLines[index];
    const uint32_t row = EntryRowOf(index % kLineBlock);
    const bool routine = kInputJumps[row] != nullptr;
    switch (line.offLine) {
      case OffLine::kNever:
        if (line.checkMask != 0 || line.bound != 1 || routine) return false;
        break;
      case OffLine::kAlways:
        if (line.bound != 0 || !routine || (row != kUnknownRow && InputOnLine(row))) return false;
        break;
      case OffLine::kNone:
        if (row != SIGCOND_NONE || routine) return false;
        break;
      case OffLine::kCountOutOfScale:
      case OffLine::kLiveZeroNotRead:
        if (line.checkMask == 0 || line.bound == 0 || !routine) return false;
        break;
    }
    // The routines read the raw word as it came, but the live zeros' the count.
    if (routine && (line.subtrahend != 0) != (line.offLine == OffLine::kLiveZeroNotRead))
      return false;
  }
  return true;
}
static_assert(InputLinesConsistent());

}  // namespace
}  // namespace kvrsig

// Reading, the entry point runs the input line (above) and "None" in line;
// the other types, and a word that leaves the line, are one jump through
// kInputJumps away. Writing, the binary counts (ten of the 21 types) are one
// straight line, and every other family runs in line behind a compare of
// its own, in two groups of at most three compares (a branch further down
// one chain of compares was as dear as the jump: bench/side-by-side.sh); an
// unknown type alone takes the jump through kOutputJumps (a direct call in
// its place moved the code so that the square-root outputs took 11 %
// longer). A jump whose target changes with the type of the point is the
// dearest step of a conversion here: it cost up to half of a whole call
// when every type took it.
//
// The unknown type is a row rather than a test of its own: the common path
// then has one conditional branch fewer. With the test, the counts' inputs
// took 3 to 10 % longer than the previous build's on the 64-byte aligned
// entry point (bench/side-by-side.sh, AMD EPYC); with the row, no pair is
// more than 5 % slower.
extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  const uint32_t row = EntryRowOf(type);
  MarkGood(quality);
  if (type == SIGCOND_NONE) [[unlikely]] return InputNone(rawValue, engResult, rawFormat);
  const InputLine& line = kInputLines[InputLineIndex(row, rawFormat)];
  const uint32_t count = rawValue - line.subtrahend;
  if ((count & line.checkMask) >= line.bound) [[unlikely]] {
    return kInputJumps[row](row, eguLow, eguSpan, count, engResult, quality);
  }
  const int64_t bits = int64_t{AsSigned(count)} & static_cast<int64_t>(line.countBits);
  *engResult = EngineeringOfCount(NearestFloat(bits), line.fullScale, eguLow, eguSpan);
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
  const uint8_t familyRow = kEntryRows[row].row;
  if (family <= Family::kLinear) {
    if (family == Family::kNone) {
      return OutputRoutine<Family::kNone>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                            rawResult, rawFormat);
    }
    if (family == Family::kLinear) {
      return OutputRoutine<Family::kLinear>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                              rawResult, rawFormat);
    }
    return OutputRoutine<Family::kCounts15AL>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                                rawResult, rawFormat);
  }
  if (family == Family::kLiveZero) {
    return OutputRoutine<Family::kLiveZero>{familyRow}.Convert(eguLow, eguSpan, engValue,
                                                              rawResult, rawFormat);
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
