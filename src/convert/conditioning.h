// conditioning.h - what a conversion of each type runs: the table of the 21
// types, each named by its family and its row in that family's table, and
// the family routines it selects.
//
// The library's entry points dispatch through this table. Code outside the
// library that converts whole arrays (the Python extension) runs the same
// routines in line through WithInputRoutine / WithOutputRoutine, with the
// type chosen once, outside its loop (the kvrsig tool calls the six exported
// functions only):
//
//   kvrsig::WithInputRoutine(type, [&](auto routine) {
//     for (size_t i = 0; i < n; ++i)
//       routine(type, eguLow, eguSpan, raw[i], &eng[i], rawFormat, &quality[i]);
//   });
//
// `routine` takes the arguments of InputSigCond32 (OutputSigCond32), in their
// order and types, and does exactly what that call does, quality word
// included. Its `type` argument is not looked at: the routine is the one of
// the type it was chosen for. An unknown type gets the unknown-type routine
// (the configuration-error quality, the result untouched).
//
// The bits are the library's only when this is compiled with the library's
// numeric flags (KVRSIG_NUMERIC_FLAGS; the CMake target
// KVRSig::conditioning carries them).
#ifndef KVRSIG_CONVERT_CONDITIONING_H
#define KVRSIG_CONVERT_CONDITIONING_H

#include <cstdint>
#include <iterator>
#include <utility>

#include "bcd.h"
#include "binary.h"
#include "kvrsig.h"
#include "linear.h"
#include "live_zero.h"
#include "none.h"
#include "numeric.h"
#include "square_root.h"

namespace kvrsig {

// A family is one routine per direction, parameterised by a row of its
// family header's table.
enum class Family : uint8_t {
  kNone,         // none.h, no row
  kCounts,       // binary.h, kCountRows
  kCounts15AL,   // binary.h, kCountRows: writing "15AL" rounds twice
  kLinear,       // linear.h, no row (the format bits pick the scale)
  kBcd,          // bcd.h, kBcdRows
  kLiveZero,     // live_zero.h, kLiveZeroRows
  kSquareRoot,   // square_root.h, kSquareRootRows
  kUnknown,      // a type above 20, in no row: the configuration error
};

// Four bytes, so that the type reaches its entry with one scaled index.
struct alignas(4) Conversion {
  Family input;
  Family output;
  uint8_t row;  // in the family's table, for both directions
};

// Indexed by type. Writing, only "15AL" differs from the plain count:
// alarming, refusing and clamping only matter when reading.
inline constexpr Conversion kConversions[] = {
    // input             output                row
    {Family::kNone,       Family::kNone,       0},   //  0 "None": the word as it is
    {Family::kCounts,     Family::kCounts,     0},   //  1 "12BN": 12 bits masked
    {Family::kCounts,     Family::kCounts,     5},   //  2 "12AL": flagged above 4095, read signed
    {Family::kCounts,     Family::kCounts,     2},   //  3 "15BN": 15 bits masked
    {Family::kCounts,     Family::kCounts15AL, 7},   //  4 "15AL": flagged above 32767
    {Family::kLinear,     Family::kLinear,     0},   //  5 "Lin": the whole 16- or 32-bit word
    {Family::kBcd,        Family::kBcd,        0},   //  6 "3BCD": three digits
    {Family::kBcd,        Family::kBcd,        1},   //  7 "4BCD": four digits
    {Family::kCounts,     Family::kCounts,     1},   //  8 "13BN": 13 bits masked
    {Family::kCounts,     Family::kCounts,     6},   //  9 "13AL": flagged above 8191
    {Family::kCounts,     Family::kCounts,     3},   // 10 "8BN": 8 bits masked
    {Family::kCounts,     Family::kCounts,     8},   // 11 "8AL": flagged above 255
    {Family::kLiveZero,   Family::kLiveZero,   0},   // 12 "LVZ": 800 to 4000
    {Family::kLiveZero,   Family::kLiveZero,   1},   // 13 "LZ12": 819 to 4095
    {Family::kLiveZero,   Family::kLiveZero,   2},   // 14 "LZ15": 6553 to 32767
    {Family::kSquareRoot, Family::kSquareRoot, 0},   // 15 "SQR": full scale 4000
    {Family::kSquareRoot, Family::kSquareRoot, 1},   // 16 "SQ12": full scale 4095
    {Family::kSquareRoot, Family::kSquareRoot, 2},   // 17 "SQ15": full scale 32767
    {Family::kCounts,     Family::kCounts,     4},   // 18 "REG": 0 to 9999, every word taken
    {Family::kCounts,     Family::kCounts,     9},   // 19 "15RN": bit 15 is the fault bit
    {Family::kCounts,     Family::kCounts,     10},  // 20 "12CL": clamped to 0 to 4095
};
static_assert(std::size(kConversions) == SIGCOND_COUNT);

// Every row is the one its family header gives the type.
constexpr bool RowsMatchFamilies() {
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    const Conversion& c = kConversions[type];
    bool ok = false;
    switch (c.input) {
      case Family::kNone: ok = type == SIGCOND_NONE && c.output == Family::kNone; break;
      case Family::kLinear: ok = type == SIGCOND_LIN && c.output == Family::kLinear; break;
      case Family::kCounts:
        ok = c.row < std::size(kCountTypes) && kCountTypes[c.row] == type &&
             (c.output == Family::kCounts || (c.output == Family::kCounts15AL &&
                                              type == SIGCOND_15AL));
        break;
      case Family::kBcd:
        ok = c.output == Family::kBcd && c.row < std::size(kBcdRows) &&
             type == kFirstBcdType + c.row;
        break;
      case Family::kLiveZero:
        ok = c.output == Family::kLiveZero && c.row < std::size(kLiveZeroRows) &&
             type == kFirstLiveZeroType + c.row;
        break;
      case Family::kSquareRoot:
        ok = c.output == Family::kSquareRoot && c.row < std::size(kSquareRootRows) &&
             type == kFirstSquareRootType + c.row;
        break;
      case Family::kCounts15AL:  // writing only
      case Family::kUnknown:
        break;
    }
    if (!ok) return false;
  }
  return true;
}
static_assert(RowsMatchFamilies());

// A family's routine bound to one row. Convert() is the conversion after the
// word has been marked good; the call operator is the whole exported call.
template <Family F>
struct InputRoutine {
  uint8_t row;

  void Convert(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
               uint32_t rawFormat, uint16_t* quality) const {
    if constexpr (F == Family::kNone) {
      InputNone(rawValue, engResult, rawFormat);
    } else if constexpr (F == Family::kCounts) {
      InputCounts(kCountRows[row], eguLow, eguSpan, rawValue, engResult, quality);
    } else if constexpr (F == Family::kLinear) {
      InputLin(eguLow, eguSpan, rawValue, engResult, rawFormat);
    } else if constexpr (F == Family::kBcd) {
      InputBcd(kBcdRows[row], eguLow, eguSpan, rawValue, engResult, quality);
    } else if constexpr (F == Family::kLiveZero) {
      InputLiveZero(kLiveZeroRows[row], eguLow, eguSpan, rawValue, engResult, quality);
    } else if constexpr (F == Family::kSquareRoot) {
      InputSquareRoot(kSquareRootRows[row], eguLow, eguSpan, rawValue, engResult);
    } else {
      static_assert(F != F, "not a reading family");
    }
  }
  void operator()(SigCondType, float eguLow, float eguSpan, uint32_t rawValue,
                  float* engResult, uint32_t rawFormat, uint16_t* quality) const {
    MarkGood(quality);
    Convert(eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
  }
};

template <Family F>
struct OutputRoutine {
  uint8_t row;

  void Convert(float eguLow, float eguSpan, float engValue, int32_t* rawResult,
               uint32_t rawFormat) const {
    if constexpr (F == Family::kNone) {
      OutputNone(engValue, rawResult);
    } else if constexpr (F == Family::kCounts) {
      OutputCounts(kCountRows[row].fullScale, eguLow, eguSpan, engValue, rawResult);
    } else if constexpr (F == Family::kCounts15AL) {
      Output15AL(kCountRows[row].fullScale, eguLow, eguSpan, engValue, rawResult);
    } else if constexpr (F == Family::kLinear) {
      OutputLin(eguLow, eguSpan, engValue, rawFormat, rawResult);
    } else if constexpr (F == Family::kBcd) {
      OutputBcd(kBcdRows[row], eguLow, eguSpan, engValue, rawResult);
    } else if constexpr (F == Family::kLiveZero) {
      OutputLiveZero(kLiveZeroRows[row], eguLow, eguSpan, engValue, rawResult);
    } else {
      OutputSquareRoot(kSquareRootRows[row], eguLow, eguSpan, engValue, rawResult);
    }
  }
  void operator()(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
                  uint32_t rawFormat, uint16_t* quality) const {
    MarkGood(quality);
    Convert(eguLow, eguSpan, engValue, rawResult, rawFormat);
  }
};

// An unknown type is a configuration error, the result untouched. The
// exported call marks the word good first; SetConfigError clears exactly the
// bits MarkGood sets, so applying it alone leaves the same word.
struct UnknownInputRoutine {
  void operator()(SigCondType, float, float, uint32_t, float*, uint32_t,
                  uint16_t* quality) const {
    SetConfigError(quality);
  }
};
struct UnknownOutputRoutine {
  void operator()(SigCondType, float, float, float, int32_t*, uint32_t,
                  uint16_t* quality) const {
    SetConfigError(quality);
  }
};

template <class F>
decltype(auto) WithInputRoutine(uint32_t type, F&& f) {
  if (type >= SIGCOND_COUNT) return std::forward<F>(f)(UnknownInputRoutine{});
  const Conversion c = kConversions[type];
  switch (c.input) {
    case Family::kNone: return std::forward<F>(f)(InputRoutine<Family::kNone>{c.row});
    case Family::kCounts: return std::forward<F>(f)(InputRoutine<Family::kCounts>{c.row});
    case Family::kLinear: return std::forward<F>(f)(InputRoutine<Family::kLinear>{c.row});
    case Family::kBcd: return std::forward<F>(f)(InputRoutine<Family::kBcd>{c.row});
    case Family::kLiveZero: return std::forward<F>(f)(InputRoutine<Family::kLiveZero>{c.row});
    case Family::kSquareRoot:
    case Family::kCounts15AL:  // writing only; RowsMatchFamilies rules it out
    case Family::kUnknown:     // in no row
      break;
  }
  return std::forward<F>(f)(InputRoutine<Family::kSquareRoot>{c.row});
}

template <class F>
decltype(auto) WithOutputRoutine(uint32_t type, F&& f) {
  if (type >= SIGCOND_COUNT) return std::forward<F>(f)(UnknownOutputRoutine{});
  const Conversion c = kConversions[type];
  switch (c.output) {
    case Family::kNone: return std::forward<F>(f)(OutputRoutine<Family::kNone>{c.row});
    case Family::kCounts: return std::forward<F>(f)(OutputRoutine<Family::kCounts>{c.row});
    case Family::kCounts15AL:
      return std::forward<F>(f)(OutputRoutine<Family::kCounts15AL>{c.row});
    case Family::kLinear: return std::forward<F>(f)(OutputRoutine<Family::kLinear>{c.row});
    case Family::kBcd: return std::forward<F>(f)(OutputRoutine<Family::kBcd>{c.row});
    case Family::kLiveZero: return std::forward<F>(f)(OutputRoutine<Family::kLiveZero>{c.row});
    case Family::kSquareRoot:
    case Family::kUnknown:  // in no row
      break;
  }
  return std::forward<F>(f)(OutputRoutine<Family::kSquareRoot>{c.row});
}

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_CONDITIONING_H
