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
void InNone(SigCondType, float, float, uint32_t rawValue, float* engResult, uint32_t rawFormat,
            uint16_t*) {
  *engResult = (rawFormat & RAW_SIGNED) != 0
                   ? RoundToFloat(CountToReal(static_cast<int32_t>(rawValue)))
                   : RoundToFloat(CountToReal(rawValue));
}

// "None", write: truncation toward zero, no scaling, no rounding addend.
void OutNone(SigCondType, float, float, float engValue, int32_t* rawResult, uint32_t, uint16_t*) {
  *rawResult = TruncateToInt32(engValue);
}

constexpr InputEntry* kInputRoutines[] = {
    InNone,  //  0 "None"
    In12BN,  //  1 "12BN"
    In12AL,  //  2 "12AL"
    In15BN,  //  3 "15BN"
    In15AL,  //  4 "15AL"
    InLin,   //  5 "Lin"
    In3BCD,  //  6 "3BCD"
    In4BCD,  //  7 "4BCD"
    In13BN,  //  8 "13BN"
    In13AL,  //  9 "13AL"
    In8BN,   // 10 "8BN"
    In8AL,   // 11 "8AL"
    InLVZ,   // 12 "LVZ"
    InLZ12,  // 13 "LZ12"
    InLZ15,  // 14 "LZ15"
    InSQR,   // 15 "SQR"
    InSQ12,  // 16 "SQ12"
    InSQ15,  // 17 "SQ15"
    InREG,   // 18 "REG"
    In15RN,  // 19 "15RN"
    In12CL,  // 20 "12CL"
};

// 1/2, 8/9 and 10/11 write alike: alarming only matters when reading.
constexpr OutputEntry* kOutputRoutines[] = {
    OutNone,  //  0 "None"
    Out12BN,  //  1 "12BN"
    Out12BN,  //  2 "12AL"
    Out15BN,  //  3 "15BN"
    Out15AL,  //  4 "15AL"
    OutLin,   //  5 "Lin"
    Out3BCD,  //  6 "3BCD"
    Out4BCD,  //  7 "4BCD"
    Out13BN,  //  8 "13BN"
    Out13BN,  //  9 "13AL"
    Out8BN,   // 10 "8BN"
    Out8BN,   // 11 "8AL"
    OutLVZ,   // 12 "LVZ"
    OutLZ12,  // 13 "LZ12"
    OutLZ15,  // 14 "LZ15"
    OutSQR,   // 15 "SQR"
    OutSQ12,  // 16 "SQ12"
    OutSQ15,  // 17 "SQ15"
    OutREG,   // 18 "REG"
    Out15RN,  // 19 "15RN"
    Out12CL,  // 20 "12CL"
};

static_assert(std::size(kInputRoutines) == SIGCOND_COUNT);
static_assert(std::size(kOutputRoutines) == SIGCOND_COUNT);

// An unknown type is a configuration error, the result untouched. The word
// counts as marked good first, but SetConfigError clears exactly the bits
// MarkGood sets, so applying it alone leaves the same word.
void RefuseUnknownType(uint16_t* quality) { SetConfigError(quality); }

}  // namespace
}  // namespace kvrsig

extern "C" KVRSIG_API void KVRSIG_CALL InputSigCond32(SigCondType type, float eguLow,
                                                      float eguSpan, uint32_t rawValue,
                                                      float* engResult, uint32_t rawFormat,
                                                      uint16_t* quality) {
  using namespace kvrsig;
  if (type < SIGCOND_COUNT) [[likely]] {
    MarkGood(quality);
    return kInputRoutines[type](type, eguLow, eguSpan, rawValue, engResult, rawFormat, quality);
  }
  RefuseUnknownType(quality);
}

extern "C" KVRSIG_API void KVRSIG_CALL OutputSigCond32(SigCondType type, float eguLow,
                                                       float eguSpan, float engValue,
                                                       int32_t* rawResult, uint32_t rawFormat,
                                                       uint16_t* quality) {
  using namespace kvrsig;
  if (type < SIGCOND_COUNT) [[likely]] {
    MarkGood(quality);
    return kOutputRoutines[type](type, eguLow, eguSpan, engValue, rawResult, rawFormat, quality);
  }
  RefuseUnknownType(quality);
}
