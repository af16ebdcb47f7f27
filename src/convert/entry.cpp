// entry.cpp - InputSigCond32 / OutputSigCond32: mark the quality good, refuse
// an unknown type, and hand the call to the type's routine, selected directly
// by index. Also the "None" conversion, which is no scaling at all.
#include <cstdint>
#include <iterator>

#include "bcd.h"
#include "binary.h"
#include "kvrsig.h"
#include "linear.h"
#include "live_zero.h"
#include "numeric.h"
#include "square_root.h"

namespace kvrsig {
namespace {

// "None", read: the whole word as a signed or unsigned count, nearest float.
void InputNone(uint32_t rawValue, float* engResult, uint32_t rawFormat) {
  *engResult = (rawFormat & RAW_SIGNED) != 0
                   ? RoundToFloat(CountToReal(static_cast<int32_t>(rawValue)))
                   : RoundToFloat(CountToReal(rawValue));
}

// "None", write: truncation toward zero, no scaling, no rounding addend.
void OutputNone(float engValue, int32_t* rawResult) { *rawResult = TruncateToInt32(engValue); }

// The dispatch tables, one case per type: the routine of each type's family,
// which the entry point runs with the constants of the type's row in the
// family's table.
enum class Route : uint8_t { kCounts, kNone, k15AL, kSquareRoot, kLiveZero, kLin, kBcd };

constexpr Route kInputRoutes[] = {
    Route::kNone,        //  0 "None"
    Route::kCounts,      //  1 "12BN"
    Route::kCounts,      //  2 "12AL"
    Route::kCounts,      //  3 "15BN"
    Route::kCounts,      //  4 "15AL"
    Route::kLin,         //  5 "Lin"
    Route::kBcd,         //  6 "3BCD"
    Route::kBcd,         //  7 "4BCD"
    Route::kCounts,      //  8 "13BN"
    Route::kCounts,      //  9 "13AL"
    Route::kCounts,      // 10 "8BN"
    Route::kCounts,      // 11 "8AL"
    Route::kLiveZero,    // 12 "LVZ"
    Route::kLiveZero,    // 13 "LZ12"
    Route::kLiveZero,    // 14 "LZ15"
    Route::kSquareRoot,  // 15 "SQR"
    Route::kSquareRoot,  // 16 "SQ12"
    Route::kSquareRoot,  // 17 "SQ15"
    Route::kCounts,      // 18 "REG"
    Route::kCounts,      // 19 "15RN"
    Route::kCounts,      // 20 "12CL"
};

// Writing, only "15AL" differs from the plain count: alarming, refusing and
// clamping only matter when reading.
constexpr Route kOutputRoutes[] = {
    Route::kNone,        //  0 "None"
    Route::kCounts,      //  1 "12BN"
    Route::kCounts,      //  2 "12AL", as "12BN"
    Route::kCounts,      //  3 "15BN"
    Route::k15AL,        //  4 "15AL"
    Route::kLin,         //  5 "Lin"
    Route::kBcd,         //  6 "3BCD"
    Route::kBcd,         //  7 "4BCD"
    Route::kCounts,      //  8 "13BN"
    Route::kCounts,      //  9 "13AL", as "13BN"
    Route::kCounts,      // 10 "8BN"
    Route::kCounts,      // 11 "8AL", as "8BN"
    Route::kLiveZero,    // 12 "LVZ"
    Route::kLiveZero,    // 13 "LZ12"
    Route::kLiveZero,    // 14 "LZ15"
    Route::kSquareRoot,  // 15 "SQR"
    Route::kSquareRoot,  // 16 "SQ12"
    Route::kSquareRoot,  // 17 "SQ15"
    Route::kCounts,      // 18 "REG"
    Route::kCounts,      // 19 "15RN", as "15BN"
    Route::kCounts,      // 20 "12CL", as "12BN"
};

static_assert(std::size(kInputRoutes) == SIGCOND_COUNT);
static_assert(std::size(kOutputRoutes) == SIGCOND_COUNT);

// An unknown type is a configuration error, the result untouched. The word
// counts as marked good first, but SetConfigError clears exactly the bits
// MarkGood sets, so applying it alone leaves the same word.
void RefuseUnknownType(uint16_t* quality) { SetConfigError(quality); }

// Every type but the binary counts, route by route. Each test is a branch of
// its own, predicted on its own; the first one that holds jumps to its
// routine, taken in line. "None" comes first and straight through: it does
// no arithmetic at all, so a taken branch is a large share of its call,
// while every routine after it divides at least once.
void InputOtherTypes(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                     float* engResult, uint32_t rawFormat, uint16_t* quality) {
  const Route route = kInputRoutes[type];
  if (route == Route::kNone) [[likely]] return InputNone(rawValue, engResult, rawFormat);
  if (route == Route::kSquareRoot) {
    return InputSquareRoot(SquareRootScaleOf(type), eguLow, eguSpan, rawValue, engResult);
  }
  if (route == Route::kLiveZero) {
    return InputLiveZero(LiveZeroScaleOf(type), eguLow, eguSpan, rawValue, engResult, quality);
  }
  if (route == Route::kLin) return InputLin(eguLow, eguSpan, rawValue, engResult, rawFormat);
  InputBcd(BcdScaleOf(type), eguLow, eguSpan, rawValue, engResult, quality);
}

void OutputOtherTypes(SigCondType type, float eguLow, float eguSpan, float engValue,
                      int32_t* rawResult, uint32_t rawFormat) {
  const Route route = kOutputRoutes[type];
  if (route == Route::kNone) [[likely]] return OutputNone(engValue, rawResult);
  if (route == Route::k15AL) return Output15AL(eguLow, eguSpan, engValue, rawResult);
  if (route == Route::kSquareRoot) {
    return OutputSquareRoot(SquareRootScaleOf(type), eguLow, eguSpan, engValue, rawResult);
  }
  if (route == Route::kLiveZero) {
    return OutputLiveZero(LiveZeroScaleOf(type), eguLow, eguSpan, engValue, rawResult);
  }
  if (route == Route::kLin) return OutputLin(eguLow, eguSpan, engValue, rawFormat, rawResult);
  OutputBcd(BcdScaleOf(type), eguLow, eguSpan, engValue, rawResult);
}

}  // namespace
}  // namespace kvrsig

// The binary counts, eleven of the 21 types when reading and ten when
// writing, run straight through; every other type is a few predicted
// branches away. A jump through a table of routine addresses would be
// shorter to write, but a jump whose target changes with the type of the
// point is the dearest step of a conversion here: it cost up to half of a
// whole call.
extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  if (type >= SIGCOND_COUNT) [[unlikely]] {
    RefuseUnknownType(quality);
    return;
  }
  MarkGood(quality);
  if (kInputRoutes[type] == Route::kCounts) [[likely]] {
    return InputCounts(kCountInputs[type], eguLow, eguSpan, rawValue, engResult, quality);
  }
  InputOtherTypes(type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}

extern "C" KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow,
                                                       float eguSpan, float engValue,
                                                       int32_t* rawResult, uint32_t rawFormat,
                                                       uint16_t* quality) {
  using namespace kvrsig;
  if (type >= SIGCOND_COUNT) [[unlikely]] {
    RefuseUnknownType(quality);
    return;
  }
  MarkGood(quality);
  if (kOutputRoutes[type] == Route::kCounts) [[likely]] {
    return OutputCounts(kCountOutputs[type], eguLow, eguSpan, engValue, rawResult);
  }
  OutputOtherTypes(type, eguLow, eguSpan, engValue, rawResult, rawFormat);
}
