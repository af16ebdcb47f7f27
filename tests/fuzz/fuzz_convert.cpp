// fuzz_convert.cpp - both conversion entry points over arbitrary types,
// ranges, values, formats and quality words. Input layout (little-endian):
//
//   direction(1) type(4) eguLow(4) eguSpan(4) value(4) rawFormat(4) quality(2)
//
// Invariants on every call: the quality word's high byte never changes;
// its low byte is one the type can produce from the word passed in; the
// result is left untouched exactly on the failure paths, which are decided
// here from the raw word alone; and a written result does not depend on
// what the location held before.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "host_call.h"

namespace {

using kvrsig_fuzz::BitsOf;
using kvrsig_fuzz::FloatOf;

// What an input call may do to the word's low byte, and whether the result
// stays untouched, known from the type and the raw word alone.
struct Allowed {
  uint8_t low;  // the one low byte the call must leave
  bool untouched;
};

Allowed InputOutcome(SigCondType type, uint32_t raw, uint16_t qualityIn) {
  const uint8_t good = static_cast<uint8_t>((qualityIn | 0xC0u) & 0xFFu);
  const uint8_t limit = static_cast<uint8_t>(qualityIn & 0x03u);
  const uint8_t exceeded = 0x56, device = 0x0C;
  const uint8_t sensor = static_cast<uint8_t>(0x10u | limit);
  const auto r = static_cast<int32_t>(raw);
  const auto bcdValid = [raw](int digits) {
    for (int k = 0; k < digits; ++k) {
      if (((raw >> (4 * k)) & 0xFu) > 9) return false;
    }
    return true;
  };
  switch (type) {
    case SIGCOND_12AL: return {(raw & 0xFFFFF000u) != 0 ? exceeded : good, false};
    case SIGCOND_15AL: return {(raw & 0xFFFF8000u) != 0 ? exceeded : good, false};
    case SIGCOND_13AL: return {(raw & 0xFFFFE000u) != 0 ? exceeded : good, false};
    case SIGCOND_8AL: return {(raw & 0xFFFFFF00u) != 0 ? exceeded : good, false};
    case SIGCOND_15RN: return (raw & 0x8000u) != 0 ? Allowed{device, true} : Allowed{good, false};
    case SIGCOND_3BCD: return bcdValid(3) ? Allowed{good, false} : Allowed{sensor, true};
    case SIGCOND_4BCD: return bcdValid(4) ? Allowed{good, false} : Allowed{sensor, true};
    case SIGCOND_LVZ: return r < 800 || r > 4000 ? Allowed{device, true} : Allowed{good, false};
    case SIGCOND_LZ12: return r < 819 || r > 4095 ? Allowed{device, true} : Allowed{good, false};
    case SIGCOND_LZ15:
      if (r < 6553 || r > 32767) return {device, true};
      return r == 32767 ? Allowed{exceeded, true} : Allowed{good, false};
    default:
      if (type < SIGCOND_COUNT) return {good, false};
      return {static_cast<uint8_t>(0x04u | limit), true};  // configuration error
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrsig_fuzz::Reader in(data, size);
  const bool output = (in.Byte() & 1) != 0;
  uint32_t type = in.U32();
  if ((type & 0x80000000u) == 0) type %= 23;  // mostly known types; bit 31 keeps it unknown
  const float low = FloatOf(in.U32());
  const float span = FloatOf(in.U32());
  const uint32_t value = in.U32();
  const uint32_t format = in.U32();
  const uint16_t qualityIn = in.U16();

  if (!output) {
    const kvrsig_host::TwoRuns runs = kvrsig_host::InputTwice(InputSigCond32, type, low, span, value, format, qualityIn);
    const Allowed allowed = InputOutcome(type, value, qualityIn);
    FUZZ_CHECK(runs.Agree());
    FUZZ_CHECK((runs.quality[0] & 0xFF00u) == (qualityIn & 0xFF00u));
    FUZZ_CHECK((runs.quality[0] & 0xFFu) == allowed.low);
    FUZZ_CHECK(runs.untouched == allowed.untouched);
  } else {
    const kvrsig_host::TwoRuns runs =
        kvrsig_host::OutputTwice(OutputSigCond32, type, low, span, FloatOf(value), format, qualityIn);
    const bool known = type < SIGCOND_COUNT;
    FUZZ_CHECK(runs.Agree());
    // The output direction only marks the word good, or refuses the type.
    const uint16_t want = known ? static_cast<uint16_t>(qualityIn | 0x00C0u)
                                : static_cast<uint16_t>((qualityIn & 0xFF07u) | 0x0004u);
    FUZZ_CHECK(runs.quality[0] == want);
    FUZZ_CHECK(runs.untouched == !known);
    // Packed BCD holds decimal digits only, with nothing above them.
    if (type == SIGCOND_3BCD || type == SIGCOND_4BCD) {
      const int digits = type == SIGCOND_3BCD ? 3 : 4;
      const uint32_t word = runs.bits[0];
      FUZZ_CHECK((word >> (4 * digits)) == 0);
      for (int k = 0; k < digits; ++k) FUZZ_CHECK(((word >> (4 * k)) & 0xFu) <= 9);
    }
  }
  return 0;
}
