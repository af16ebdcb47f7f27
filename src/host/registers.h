// registers.h - a 16-bit register as the raw word of a conversion.
//
// A Modbus client (and most 16-bit fieldbus drivers) hands a holding register
// over as an unsigned number, 0 to 65535. The conversions take a 32-bit raw
// word, and "Lin" in its signed 16-bit format reads a two's-complement value
// there: -1 must arrive as 0xFFFFFFFF, not as 0x0000FFFF (which it would read
// as the word above the top of its range). "None" reads all 32 bits, signed
// under RAW_SIGNED, so a signed 16-bit register of 0xFF38 must arrive as
// 0xFFFFFF38 (-200), not as 65336. So a host sign-extends a register of
// 0x8000 to 0xFFFF for the signed 16-bit format of those two types, as a C
// host does when it stores an int16_t register in an int32_t. Every other
// type reads the word as it is: the count types mask or check the high bits
// themselves, and an unsigned "None" must see 65535 as 65535. Words above
// 0xFFFF did not come from one register and pass unchanged.
//
// Header only, C++17 or later, beside the public kvrsig.h: used by `kvrsig in --signed`, `kvrsig poll`
// and the Python binding, so the three agree for 0xFFFF.
#ifndef KVRSIG_HOST_REGISTERS_H
#define KVRSIG_HOST_REGISTERS_H

#include <cstdint>

#include "kvrsig.h"

namespace kvrsig {

// True when `type` with `format` reads a signed 16-bit register.
constexpr bool ReadsSignedRegister(uint32_t type, uint32_t format) {
  return (type == SIGCOND_LIN || type == SIGCOND_NONE) && (format & RAW_SIGNED) != 0 && (format & RAW_32BIT) == 0;
}

// The raw word to pass to InputSigCond32 for a register value `word`.
constexpr uint32_t RawWordOfRegister(uint32_t type, uint32_t format, uint32_t word) {
  if (ReadsSignedRegister(type, format) && word >= 0x8000u && word <= 0xFFFFu) return word | 0xFFFF0000u;
  return word;
}

static_assert(RawWordOfRegister(SIGCOND_LIN, RAW_SIGNED, 0xFFFFu) == 0xFFFFFFFFu, "-1");
static_assert(RawWordOfRegister(SIGCOND_LIN, RAW_SIGNED, 0x7FFFu) == 0x7FFFu, "32767");
static_assert(RawWordOfRegister(SIGCOND_NONE, RAW_SIGNED, 0xFF38u) == 0xFFFFFF38u, "-200");
static_assert(RawWordOfRegister(SIGCOND_NONE, 0, 0xFFFFu) == 0xFFFFu, "an unsigned None reads the whole word");

}  // namespace kvrsig

#endif  // KVRSIG_HOST_REGISTERS_H
