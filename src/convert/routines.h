// routines.h - the conversion routines behind the two entry points.
//
// One input and one output routine per conditioning type, named after its
// code; the live-zero and square-root families share one algorithm per
// direction, bound to a type's constants by its row index.
#ifndef KVRSIG_CONVERT_ROUTINES_H
#define KVRSIG_CONVERT_ROUTINES_H

#include <cstdint>

#include "kvrsig.h"

namespace kvrsig {

// Input: raw word to engineering value. Writes *engResult unless the type
// refuses the word, and may update *quality.
using InputRoutine = void(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                          uint16_t* quality);
// Output: engineering value to raw word. Always writes *rawResult.
using OutputRoutine = void(float eguLow, float eguSpan, float engValue, int32_t* rawResult);

// Binary counts.
InputRoutine Input12BN, Input12AL, Input15BN, Input15AL, Input13BN, Input13AL, Input8BN, Input8AL,
    InputREG, Input15RN, Input12CL;
OutputRoutine Output12BN, Output15BN, Output15AL, Output13BN, Output8BN, OutputREG, Output15RN,
    Output12CL;

// Linear raw words: the only routines that read the raw format flags.
void InputLin(float eguLow, float eguSpan, uint32_t rawValue, float* engResult, uint32_t rawFormat,
              uint16_t* quality);
void OutputLin(float eguLow, float eguSpan, float engValue, uint32_t rawFormat, int32_t* rawResult);

// Binary-coded decimal.
InputRoutine Input3BCD, Input4BCD;
OutputRoutine Output3BCD, Output4BCD;

// Adds digit x weight to the accumulator when the low 4 bits of group are a
// decimal digit. Returns 1, or 0 with the accumulator untouched for 0xA..0xF.
int AddBCDDigit(uint16_t* accumulator, uint32_t group, int32_t weight);
// Rewrites the low 16 bits of *word as digitCount packed BCD digits of their
// own value; the upper 16 bits stay as they are.
void PackBCD(int32_t* word, uint16_t digitCount);

// Live zero (SIGCOND_LVZ, SIGCOND_LZ12, SIGCOND_LZ15).
template <SigCondType Type>
void InputLiveZero(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                   uint16_t* quality);
template <SigCondType Type>
void OutputLiveZero(float eguLow, float eguSpan, float engValue, int32_t* rawResult);

// Square root (SIGCOND_SQR, SIGCOND_SQ12, SIGCOND_SQ15).
template <SigCondType Type>
void InputSquareRoot(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                     uint16_t* quality);
template <SigCondType Type>
void OutputSquareRoot(float eguLow, float eguSpan, float engValue, int32_t* rawResult);

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_ROUTINES_H
