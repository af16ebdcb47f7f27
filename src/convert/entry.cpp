// entry.cpp - InputSigCond32 / OutputSigCond32: mark the quality good, refuse
// an unknown type, and hand the call to the type's routine, selected directly
// by index. Also the "None" conversion, which is no scaling at all.
#include <cstdint>
#include <iterator>

#include "kvrsig.h"
#include "numeric.h"
#include "routines.h"

namespace kvrsig {
namespace {

// "None", read: the whole word as a signed or unsigned count, nearest float.
void InputNone(float, float, uint32_t rawValue, float* engResult, uint32_t rawFormat, uint16_t*) {
  *engResult = (rawFormat & RAW_SIGNED) != 0
                   ? RoundToFloat(CountToReal(static_cast<int32_t>(rawValue)))
                   : RoundToFloat(CountToReal(rawValue));
}

// "None", write: truncation toward zero, no scaling, no rounding addend.
void OutputNone(float, float, float engValue, uint32_t, int32_t* rawResult) {
  *rawResult = TruncateToInt32(engValue);
}

// The tables hold one signature per direction; only "None" and "Lin" read the
// raw format, every other routine is reached through this thin adapter.
using InputEntry = void (*)(float, float, uint32_t, float*, uint32_t, uint16_t*);
using OutputEntry = void (*)(float, float, float, uint32_t, int32_t*);

template <InputRoutine* Routine>
void IgnoreFormat(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint32_t,
                  uint16_t* quality) {
  Routine(eguLow, eguSpan, rawValue, engResult, quality);
}

template <OutputRoutine* Routine>
void IgnoreFormat(float eguLow, float eguSpan, float engValue, uint32_t, int32_t* rawResult) {
  Routine(eguLow, eguSpan, engValue, rawResult);
}

constexpr InputEntry kInputRoutines[] = {
    InputNone,                                 //  0 "None"
    IgnoreFormat<Input12BN>,                   //  1 "12BN"
    IgnoreFormat<Input12AL>,                   //  2 "12AL"
    IgnoreFormat<Input15BN>,                   //  3 "15BN"
    IgnoreFormat<Input15AL>,                   //  4 "15AL"
    InputLin,                                  //  5 "Lin"
    IgnoreFormat<Input3BCD>,                   //  6 "3BCD"
    IgnoreFormat<Input4BCD>,                   //  7 "4BCD"
    IgnoreFormat<Input13BN>,                   //  8 "13BN"
    IgnoreFormat<Input13AL>,                   //  9 "13AL"
    IgnoreFormat<Input8BN>,                    // 10 "8BN"
    IgnoreFormat<Input8AL>,                    // 11 "8AL"
    IgnoreFormat<InputLiveZero<SIGCOND_LVZ>>,  // 12 "LVZ"
    IgnoreFormat<InputLiveZero<SIGCOND_LZ12>>, // 13 "LZ12"
    IgnoreFormat<InputLiveZero<SIGCOND_LZ15>>, // 14 "LZ15"
    IgnoreFormat<InputSquareRoot<SIGCOND_SQR>>,  // 15 "SQR"
    IgnoreFormat<InputSquareRoot<SIGCOND_SQ12>>, // 16 "SQ12"
    IgnoreFormat<InputSquareRoot<SIGCOND_SQ15>>, // 17 "SQ15"
    IgnoreFormat<InputREG>,                    // 18 "REG"
    IgnoreFormat<Input15RN>,                   // 19 "15RN"
    IgnoreFormat<Input12CL>,                   // 20 "12CL"
};

// 1/2, 8/9 and 10/11 write alike: alarming only matters when reading.
constexpr OutputEntry kOutputRoutines[] = {
    OutputNone,                                   //  0 "None"
    IgnoreFormat<Output12BN>,                     //  1 "12BN"
    IgnoreFormat<Output12BN>,                     //  2 "12AL"
    IgnoreFormat<Output15BN>,                     //  3 "15BN"
    IgnoreFormat<Output15AL>,                     //  4 "15AL"
    OutputLin,                                    //  5 "Lin"
    IgnoreFormat<Output3BCD>,                     //  6 "3BCD"
    IgnoreFormat<Output4BCD>,                     //  7 "4BCD"
    IgnoreFormat<Output13BN>,                     //  8 "13BN"
    IgnoreFormat<Output13BN>,                     //  9 "13AL"
    IgnoreFormat<Output8BN>,                      // 10 "8BN"
    IgnoreFormat<Output8BN>,                      // 11 "8AL"
    IgnoreFormat<OutputLiveZero<SIGCOND_LVZ>>,    // 12 "LVZ"
    IgnoreFormat<OutputLiveZero<SIGCOND_LZ12>>,   // 13 "LZ12"
    IgnoreFormat<OutputLiveZero<SIGCOND_LZ15>>,   // 14 "LZ15"
    IgnoreFormat<OutputSquareRoot<SIGCOND_SQR>>,  // 15 "SQR"
    IgnoreFormat<OutputSquareRoot<SIGCOND_SQ12>>, // 16 "SQ12"
    IgnoreFormat<OutputSquareRoot<SIGCOND_SQ15>>, // 17 "SQ15"
    IgnoreFormat<OutputREG>,                      // 18 "REG"
    IgnoreFormat<Output15RN>,                     // 19 "15RN"
    IgnoreFormat<Output12CL>,                     // 20 "12CL"
};

static_assert(std::size(kInputRoutines) == SIGCOND_COUNT);
static_assert(std::size(kOutputRoutines) == SIGCOND_COUNT);

// Both entry points start alike: the word is marked good before the type is
// looked at, and an unknown type turns it into a configuration error (which
// clears the good bits again, so the caller's limit bits are all that stay).
bool Admit(SigCondType type, uint16_t* quality) {
  MarkGood(quality);
  if (type < SIGCOND_COUNT) return true;
  SetConfigError(quality);
  return false;
}

}  // namespace
}  // namespace kvrsig

extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  if (!Admit(type, quality)) return;
  kInputRoutines[type](eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
}

extern "C" KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow,
                                                       float eguSpan, float engValue,
                                                       int32_t* rawResult, uint32_t rawFormat,
                                                       uint16_t* quality) {
  using namespace kvrsig;
  if (!Admit(type, quality)) return;
  kOutputRoutines[type](eguLow, eguSpan, engValue, rawFormat, rawResult);
}
