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

// Every type's routine is reached with the entry point's own arguments, in
// place: the entry point jumps on, and the routine returns to the host.
using InputRoutine = void(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                          float* engResult, uint32_t rawFormat, uint16_t* quality);
using OutputRoutine = void(SigCondType type, float eguLow, float eguSpan, float engValue,
                           int32_t* rawResult, uint32_t rawFormat, uint16_t* quality);

// The routines as the dispatch tables hold them: a family's routine bound to
// the constants of one type's row, which the compiler then folds in. The
// binary counts take their row by type at run time instead: theirs is the
// routine the entry points run in line, for eleven types at once.
void InCounts(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
              uint32_t, uint16_t* quality) {
  InputCounts(kCountInputs[type], eguLow, eguSpan, rawValue, engResult, quality);
}
void InNone(SigCondType, float, float, uint32_t rawValue, float* engResult, uint32_t rawFormat,
            uint16_t*) {
  InputNone(rawValue, engResult, rawFormat);
}
void InLin(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
           uint32_t rawFormat, uint16_t*) {
  InputLin(eguLow, eguSpan, rawValue, engResult, rawFormat);
}
template <SigCondType Type>
void InBcd(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
           uint32_t, uint16_t* quality) {
  InputBcd(BcdScaleOf(Type), eguLow, eguSpan, rawValue, engResult, quality);
}
template <SigCondType Type>
void InLiveZero(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                uint32_t, uint16_t* quality) {
  InputLiveZero(LiveZeroScaleOf(Type), eguLow, eguSpan, rawValue, engResult, quality);
}
template <SigCondType Type>
void InSquareRoot(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                  uint32_t, uint16_t*) {
  InputSquareRoot(SquareRootScaleOf(Type), eguLow, eguSpan, rawValue, engResult);
}

void OutCounts(SigCondType type, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
               uint32_t, uint16_t*) {
  OutputCounts(kCountOutputs[type], eguLow, eguSpan, engValue, rawResult);
}
void Out15AL(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
             uint32_t, uint16_t*) {
  Output15AL(eguLow, eguSpan, engValue, rawResult);
}
void OutNone(SigCondType, float, float, float engValue, int32_t* rawResult, uint32_t,
             uint16_t*) {
  OutputNone(engValue, rawResult);
}
void OutLin(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
            uint32_t rawFormat, uint16_t*) {
  OutputLin(eguLow, eguSpan, engValue, rawFormat, rawResult);
}
template <SigCondType Type>
void OutBcd(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
            uint32_t, uint16_t*) {
  OutputBcd(BcdScaleOf(Type), eguLow, eguSpan, engValue, rawResult);
}
template <SigCondType Type>
void OutLiveZero(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
                 uint32_t, uint16_t*) {
  OutputLiveZero(LiveZeroScaleOf(Type), eguLow, eguSpan, engValue, rawResult);
}
template <SigCondType Type>
void OutSquareRoot(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,
                   uint32_t, uint16_t*) {
  OutputSquareRoot(SquareRootScaleOf(Type), eguLow, eguSpan, engValue, rawResult);
}

// The dispatch tables, one case per type: the routine of the type's family,
// bound to its row.
constexpr InputRoutine* kInputRoutines[] = {
    InNone,                        //  0 "None"
    InCounts,                      //  1 "12BN"
    InCounts,                      //  2 "12AL"
    InCounts,                      //  3 "15BN"
    InCounts,                      //  4 "15AL"
    InLin,                         //  5 "Lin"
    InBcd<SIGCOND_3BCD>,           //  6 "3BCD"
    InBcd<SIGCOND_4BCD>,           //  7 "4BCD"
    InCounts,                      //  8 "13BN"
    InCounts,                      //  9 "13AL"
    InCounts,                      // 10 "8BN"
    InCounts,                      // 11 "8AL"
    InLiveZero<SIGCOND_LVZ>,       // 12 "LVZ"
    InLiveZero<SIGCOND_LZ12>,      // 13 "LZ12"
    InLiveZero<SIGCOND_LZ15>,      // 14 "LZ15"
    InSquareRoot<SIGCOND_SQR>,     // 15 "SQR"
    InSquareRoot<SIGCOND_SQ12>,    // 16 "SQ12"
    InSquareRoot<SIGCOND_SQ15>,    // 17 "SQ15"
    InCounts,                      // 18 "REG"
    InCounts,                      // 19 "15RN"
    InCounts,                      // 20 "12CL"
};

// Writing, only "15AL" differs from the plain count: alarming, refusing and
// clamping only matter when reading.
constexpr OutputRoutine* kOutputRoutines[] = {
    OutNone,                       //  0 "None"
    OutCounts,                     //  1 "12BN"
    OutCounts,                     //  2 "12AL", as "12BN"
    OutCounts,                     //  3 "15BN"
    Out15AL,                       //  4 "15AL"
    OutLin,                        //  5 "Lin"
    OutBcd<SIGCOND_3BCD>,          //  6 "3BCD"
    OutBcd<SIGCOND_4BCD>,          //  7 "4BCD"
    OutCounts,                     //  8 "13BN"
    OutCounts,                     //  9 "13AL", as "13BN"
    OutCounts,                     // 10 "8BN"
    OutCounts,                     // 11 "8AL", as "8BN"
    OutLiveZero<SIGCOND_LVZ>,      // 12 "LVZ"
    OutLiveZero<SIGCOND_LZ12>,     // 13 "LZ12"
    OutLiveZero<SIGCOND_LZ15>,     // 14 "LZ15"
    OutSquareRoot<SIGCOND_SQR>,    // 15 "SQR"
    OutSquareRoot<SIGCOND_SQ12>,   // 16 "SQ12"
    OutSquareRoot<SIGCOND_SQ15>,   // 17 "SQ15"
    OutCounts,                     // 18 "REG"
    OutCounts,                     // 19 "15RN", as "15BN"
    OutCounts,                     // 20 "12CL", as "12BN"
};

static_assert(std::size(kInputRoutines) == SIGCOND_COUNT);
static_assert(std::size(kOutputRoutines) == SIGCOND_COUNT);

// An unknown type is a configuration error, the result untouched. The word
// counts as marked good first, but SetConfigError clears exactly the bits
// MarkGood sets, so applying it alone leaves the same word.
void RefuseUnknownType(uint16_t* quality) { SetConfigError(quality); }

}  // namespace
}  // namespace kvrsig

// The entry points run two routines in line instead of jumping to them: the
// binary counts' (eleven of the 21 types when reading, ten when writing),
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
    RefuseUnknownType(quality);
    return;
  }
  MarkGood(quality);
  InputRoutine* const routine = kInputRoutines[type];
  if (routine == InCounts) [[likely]] {
    return InputCounts(kCountInputs[type], eguLow, eguSpan, rawValue, engResult, quality);
  }
  if (routine == InNone) return InputNone(rawValue, engResult, rawFormat);
  routine(type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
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
  OutputRoutine* const routine = kOutputRoutines[type];
  if (routine == OutCounts) [[likely]] {
    return OutputCounts(kCountOutputs[type], eguLow, eguSpan, engValue, rawResult);
  }
  if (routine == OutNone) return OutputNone(engValue, rawResult);
  routine(type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
}
