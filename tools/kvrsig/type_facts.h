// type_facts.h - what each of the 21 types is, as the tool's second working
// and `show` need it: its family, its full scale, what its input does with
// the raw word, how it reads the word.
//
// The facts are data the library also holds (its table of conversions and
// the rows of its family headers); type_facts.cpp ties the two together at
// compile time, so that a row changed on one side alone does not build. The
// arithmetic done with them (model.cpp) stays the tool's own.
#ifndef KVRSIG_TOOL_TYPE_FACTS_H
#define KVRSIG_TOOL_TYPE_FACTS_H

#include <cstdint>

namespace kvrsig_tool {

// The tool's grouping of the types; the library groups them a little
// differently (it gives "15AL"'s writing a routine of its own).
enum class TypeFamily { kNone, kBinary, kLinear, kBcd, kLiveZero, kSquareRoot };
enum class InputCheck { kNone, kMask, kAlarm, kBit15, kClamp };

struct TypeFacts {
  TypeFamily family;
  const char* familyName;
  double fullScale;   // N, F or the BCD scale; 0 where the format decides ("None", "Lin")
  InputCheck check;   // what the input does with the raw word
  uint32_t mask;      // the count mask (kMask) or the tested bits (kAlarm, kBit15)
  bool readsSigned;   // the count is the raw word read as a signed 32-bit integer
  double liveZero;    // Z, live-zero types only
  unsigned digits;    // BCD types only
};

inline constexpr uint32_t kTypeCount = 21;

// The live-zero types give 0.8 of the raw scale to the range above the live
// zero (the fifth below it is the live zero itself).
inline constexpr double kLiveZeroShare = 0.8;

// "15AL" writes with a second rounding of its own.
inline constexpr uint32_t kType15AL = 4;

// Row by row, index 0 to 20.
inline constexpr TypeFacts kTypeFacts[kTypeCount] = {
    /* 0 None */ {TypeFamily::kNone, "no conditioning", 0, InputCheck::kNone, 0, false, 0, 0},
    /* 1 12BN */ {TypeFamily::kBinary, "binary count, no alarming", 4095, InputCheck::kMask, 0xFFFu, false, 0, 0},
    /* 2 12AL */ {TypeFamily::kBinary, "binary count, alarming", 4095, InputCheck::kAlarm, 0xFFFFF000u, true, 0, 0},
    /* 3 15BN */ {TypeFamily::kBinary, "binary count, no alarming", 32767, InputCheck::kMask, 0x7FFFu, false, 0, 0},
    /* 4 15AL */ {TypeFamily::kBinary, "binary count, alarming", 32767, InputCheck::kAlarm, 0xFFFF8000u, false, 0, 0},
    /* 5 Lin  */ {TypeFamily::kLinear, "linear raw word", 0, InputCheck::kNone, 0, false, 0, 0},
    /* 6 3BCD */ {TypeFamily::kBcd, "binary-coded decimal", 999, InputCheck::kNone, 0, false, 0, 3},
    /* 7 4BCD */ {TypeFamily::kBcd, "binary-coded decimal", 9999, InputCheck::kNone, 0, false, 0, 4},
    /* 8 13BN */ {TypeFamily::kBinary, "binary count, no alarming", 8191, InputCheck::kMask, 0x1FFFu, false, 0, 0},
    /* 9 13AL */ {TypeFamily::kBinary, "binary count, alarming", 8191, InputCheck::kAlarm, 0xFFFFE000u, false, 0, 0},
    /* 10 8BN */ {TypeFamily::kBinary, "binary count, no alarming", 255, InputCheck::kMask, 0xFFu, false, 0, 0},
    /* 11 8AL */ {TypeFamily::kBinary, "binary count, alarming", 255, InputCheck::kAlarm, 0xFFFFFF00u, false, 0, 0},
    /* 12 LVZ */ {TypeFamily::kLiveZero, "live zero", 4000, InputCheck::kNone, 0, true, 800, 0},
    /* 13 LZ12 */ {TypeFamily::kLiveZero, "live zero", 4095, InputCheck::kNone, 0, true, 819, 0},
    /* 14 LZ15 */ {TypeFamily::kLiveZero, "live zero", 32767, InputCheck::kNone, 0, true, 6553, 0},
    /* 15 SQR */ {TypeFamily::kSquareRoot, "square root", 4000, InputCheck::kNone, 0, true, 0, 0},
    /* 16 SQ12 */ {TypeFamily::kSquareRoot, "square root", 4095, InputCheck::kNone, 0, true, 0, 0},
    /* 17 SQ15 */ {TypeFamily::kSquareRoot, "square root", 32767, InputCheck::kNone, 0, true, 0, 0},
    /* 18 REG */ {TypeFamily::kBinary, "binary count, unchecked", 9999, InputCheck::kNone, 0, false, 0, 0},
    /* 19 15RN */ {TypeFamily::kBinary, "binary count, range checked", 32767, InputCheck::kBit15, 0x8000u, false, 0, 0},
    /* 20 12CL */ {TypeFamily::kBinary, "binary count, clamped", 4095, InputCheck::kClamp, 0, true, 0, 0},
};

// Types 0 to 20; nullptr above.
constexpr const TypeFacts* Facts(uint32_t type) { return type < kTypeCount ? &kTypeFacts[type] : nullptr; }

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_TYPE_FACTS_H
