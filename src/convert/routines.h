// routines.h - the dispatch entries behind the two conversion entry points.
//
// Every conditioning type has one input and one output routine, named after
// its code (Input12AL, Output12BN) or, where a family shares one algorithm,
// after the family (InputLiveZero). They live in their family's source. The
// entries declared here take the exported signature unchanged and have the
// routine inlined into them, so the entry point jumps on with its arguments
// where they already are.
#ifndef KVRSIG_CONVERT_ROUTINES_H
#define KVRSIG_CONVERT_ROUTINES_H

#include <cstdint>

#include "kvrsig.h"

namespace kvrsig {

// The routines' own signatures: only "Lin" (and "None", which has no
// routine of its own) sees the raw format flags, and no output routine
// sees the quality word.
using InputRoutine = void(float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
                          uint16_t* quality);
using OutputRoutine = void(float eguLow, float eguSpan, float engValue, int32_t* rawResult);

using InputEntry = void(SigCondType type, float eguLow, float eguSpan, uint32_t rawValue,
                        float* engResult, uint32_t rawFormat, uint16_t* quality);
using OutputEntry = void(SigCondType type, float eguLow, float eguSpan, float engValue,
                         int32_t* rawResult, uint32_t rawFormat, uint16_t* quality);

// Defines an entry in the routine's own source, where the routine inlines.
#define KVRSIG_INPUT_ENTRY(entry, routine)                                                  \
  void entry(SigCondType, float eguLow, float eguSpan, uint32_t rawValue, float* engResult, \
             uint32_t, uint16_t* quality) {                                                 \
    routine(eguLow, eguSpan, rawValue, engResult, quality);                                 \
  }
#define KVRSIG_OUTPUT_ENTRY(entry, routine)                                                  \
  void entry(SigCondType, float eguLow, float eguSpan, float engValue, int32_t* rawResult,   \
             uint32_t, uint16_t*) {                                                          \
    routine(eguLow, eguSpan, engValue, rawResult);                                           \
  }

// Binary counts (binary.cpp).
InputEntry In12BN, In12AL, In15BN, In15AL, In13BN, In13AL, In8BN, In8AL, InREG, In15RN, In12CL;
OutputEntry Out12BN, Out15BN, Out15AL, Out13BN, Out8BN, OutREG, Out15RN, Out12CL;
// Linear raw words (linear.cpp).
InputEntry InLin;
OutputEntry OutLin;
// Binary-coded decimal (bcd.cpp).
InputEntry In3BCD, In4BCD;
OutputEntry Out3BCD, Out4BCD;
// Live zero (live_zero.cpp).
InputEntry InLVZ, InLZ12, InLZ15;
OutputEntry OutLVZ, OutLZ12, OutLZ15;
// Square root (square_root.cpp).
InputEntry InSQR, InSQ12, InSQ15;
OutputEntry OutSQR, OutSQ12, OutSQ15;

}  // namespace kvrsig

#endif  // KVRSIG_CONVERT_ROUTINES_H
